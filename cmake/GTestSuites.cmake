# halvoran_add_gtest_suites(<target> [TIMEOUT <s>]): one ctest test per
# GoogleTest suite of the program (--gtest_filter=<Suite>.*), found when ctest
# starts, like gtest_discover_tests in PRE_TEST mode. A test case as a process
# of its own would pay the sanitizer start-up and exit (leak check) once per
# case; a suite's cases share one process and every case still runs with the
# same checks. `ctest -R <Suite>` picks a suite; --gtest_filter on the program
# picks a single case.
# A program with a CROSSCOMPILING_EMULATOR (a private X server) runs through
# it, as with gtest_discover_tests.
#   ENVIRONMENT <v...> the tests' environment (VAR=value)
set(HALVORAN_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesDiscover.cmake)

function(halvoran_add_gtest_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(GENERATE OUTPUT ${_include} CONTENT
"set(HX_SUITE_EXE [==[$<TARGET_FILE:${target}>]==])
set(HX_SUITE_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(HX_SUITE_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake]==])
set(HX_SUITE_TIMEOUT ${ARG_TIMEOUT})
set(HX_SUITE_TARGET ${target})
set(HX_SUITE_SETTINGS [==[${_include}]==])
set(HX_SUITE_EMULATOR [==[$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>]==])
set(HX_SUITE_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
include([==[${HALVORAN_GTEST_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()
