# The transfer benchmark: `pelicandrop-bench` (full run by hand, through
# `./build.sh bench`), and its quick mode as a correctness check in ctest.
# Our client runs as a program of its own, `pelicandrop-benchclient`, timed
# as curl is.
set(pd_bench_common benchroles.cpp benchsupport.cpp)
add_executable(pelicandrop-benchclient benchclient.cpp ${pd_bench_common})
target_include_directories(pelicandrop-benchclient PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pelicandrop-benchclient PRIVATE pd_transfer pd_testsupport)

add_executable(pelicandrop-bench bench_batch.cpp benchreport.cpp benchprobe.cpp benchnginx.cpp
                                 benchphysical.cpp benchlink.cpp benchrelay.cpp benchwifi.cpp
                                 benchwifireport.cpp ${pd_bench_common})
target_include_directories(pelicandrop-bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pelicandrop-bench PRIVATE pd_transfer pd_testsupport)
add_dependencies(pelicandrop-bench pelicandrop-benchclient)

add_test(NAME bench/quick COMMAND pelicandrop-bench --quick)
set_tests_properties(bench/quick PROPERTIES LABELS bench TIMEOUT 300)

# The same transfers over a home-Wi-Fi-like link between two network
# namespaces (`pelicandrop-bench --link`); its quick mode as a correctness
# check where namespaces can be made (it says "skipped" where they cannot).
add_test(NAME bench/link-quick COMMAND pelicandrop-bench --link --quick)
set_tests_properties(bench/link-quick PROPERTIES LABELS bench TIMEOUT 300
                                                 SKIP_REGULAR_EXPRESSION "link: skipped")
