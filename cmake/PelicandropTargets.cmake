# pd_add_subsystem(<name> [FEATURE_FOLDERS] [DEPS <targets>...])
#
# Builds the folder's sources as the static library pd_<name>. Every .cpp in
# the folder except main.cpp belongs to it; headers are included as
# "<name>/<file>.h" from src/. With FEATURE_FOLDERS the folders below it
# belong to it too, one feature each ("<name>/<feature>/<file>.h").
function(pd_add_subsystem name)
  cmake_parse_arguments(ARG "FEATURE_FOLDERS" "" "DEPS" ${ARGN})
  if(ARG_FEATURE_FOLDERS)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(cpp_sources ${sources})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  if(cpp_sources)
    add_library(pd_${name} STATIC ${sources})
    target_include_directories(pd_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(pd_${name} PUBLIC ${ARG_DEPS})
  else()
    # A subsystem still to be written: keeps the chain of dependencies intact.
    add_library(pd_${name} INTERFACE)
    target_include_directories(pd_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(pd_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# pd_add_tests(<folder-subsystem> LIBS <targets>...)
#
# Every tst_<class>.cpp in the calling folder becomes one QtTest executable,
# registered with ctest under the label of the subsystem. Other .cpp files in
# the folder are shared by that folder's tests through one helper library.
function(pd_add_tests subsystem)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER helpers EXCLUDE REGEX "/tst_[^/]*\\.cpp$")
  # The folder's shared helpers are compiled once, into a library of their own.
  set(helper_library "")
  set(cpp_helpers ${helpers})
  list(FILTER cpp_helpers INCLUDE REGEX "\\.cpp$")
  if(cpp_helpers)
    set(helper_library ${subsystem}_testhelpers)
    add_library(${helper_library} STATIC ${helpers})
    target_include_directories(${helper_library} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${helper_library} PUBLIC pd_testsupport ${ARG_LIBS} Qt6::Test)
  endif()
  foreach(test_source IN LISTS tests)
    get_filename_component(test_name ${test_source} NAME_WE)
    set(target ${subsystem}_${test_name})
    add_executable(${target} ${test_source})
    target_link_libraries(${target} PRIVATE ${helper_library} pd_testsupport ${ARG_LIBS} Qt6::Test)
    add_test(NAME ${subsystem}/${test_name} COMMAND ${target})
    set_tests_properties(${subsystem}/${test_name} PROPERTIES
      LABELS "${subsystem};${ARG_LABELS}"
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PELICANDROP_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()
