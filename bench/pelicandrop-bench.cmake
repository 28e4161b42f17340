# The batch benchmark: `pelicandrop-bench` (full run by hand, through
# `./build.sh bench`), and its quick mode as a correctness check in ctest.
add_executable(pelicandrop-bench bench_batch.cpp benchreport.cpp benchroles.cpp benchsupport.cpp benchprobe.cpp)
target_include_directories(pelicandrop-bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pelicandrop-bench PRIVATE pd_transfer pd_testsupport)

add_test(NAME bench/quick COMMAND pelicandrop-bench --quick)
set_tests_properties(bench/quick PROPERTIES LABELS bench TIMEOUT 120)
