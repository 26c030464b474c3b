# halvoran_add_gtest_suites(<target> [TIMEOUT <s>]): the program's GoogleTest
# suites as ctest tests, found when ctest starts, like gtest_discover_tests in
# PRE_TEST mode. A sanitized test process pays about 1.5 CPU-seconds before
# main and at exit (loading the media stack's 229 libraries, relocating the
# sanitized library, the leak check), more than most suites take: so the
# suites of a program share processes, up to HALVORAN_SUITES_PER_PROCESS
# suites each (dealt out in turn, so that a program's suites spread over its
# processes). Every case still runs with the same checks. A test is named by
# its suites ("A+B+C"): `ctest -R <Suite>` picks the process that runs a
# suite; --gtest_filter on the program picks a single case.
# A program with a CROSSCOMPILING_EMULATOR (a private X server) runs through
# it, as with gtest_discover_tests.
#   ENVIRONMENT <v...> the tests' environment (VAR=value)
# A program named in HALVORAN_TEST_COSTS (<program>=<seconds>) gives its tests
# that COST: ctest starts the costliest first, so that a long test does not
# start last and run on alone while the other cores wait.
set(HALVORAN_SUITES_PER_PROCESS 8 CACHE STRING "GoogleTest suites a test process runs at most (1: one process per suite)")
set(HALVORAN_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GTestSuitesDiscover.cmake)

function(halvoran_add_gtest_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(NOT HALVORAN_SUITES_PER_PROCESS GREATER 0)
    message(FATAL_ERROR "HALVORAN_SUITES_PER_PROCESS must be a positive number")
  endif()
  set(_cost "")
  foreach(_entry IN LISTS HALVORAN_TEST_COSTS)
    if(_entry MATCHES "^${target}=([0-9]+)$")
      set(_cost ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(GENERATE OUTPUT ${_include} CONTENT
"set(HX_SUITE_EXE [==[$<TARGET_FILE:${target}>]==])
set(HX_SUITE_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(HX_SUITE_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake]==])
set(HX_SUITE_TIMEOUT ${ARG_TIMEOUT})
set(HX_SUITES_PER_PROCESS ${HALVORAN_SUITES_PER_PROCESS})
set(HX_SUITE_TARGET ${target})
set(HX_SUITE_SETTINGS [==[${_include}]==])
set(HX_SUITE_EMULATOR [==[$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>]==])
set(HX_SUITE_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
set(HX_SUITE_COST [==[${_cost}]==])
include([==[${HALVORAN_GTEST_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()
