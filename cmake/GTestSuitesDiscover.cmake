# Run by ctest (see GTestSuites.cmake): lists the program's suites once per
# build of the program and declares one test per suite.
if(NOT EXISTS "${HX_SUITE_EXE}")
  add_test(${HX_SUITE_TARGET}_NOT_BUILT ${HX_SUITE_TARGET}_NOT_BUILT)
  return()
endif()
if(NOT EXISTS "${HX_SUITE_LIST}" OR "${HX_SUITE_EXE}" IS_NEWER_THAN "${HX_SUITE_LIST}"
   OR "${HX_SUITE_SETTINGS}" IS_NEWER_THAN "${HX_SUITE_LIST}")
  execute_process(COMMAND "${HX_SUITE_EXE}" --gtest_list_tests
    WORKING_DIRECTORY "${HX_SUITE_DIR}"
    TIMEOUT 120
    OUTPUT_VARIABLE _out
    ERROR_VARIABLE _err
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${HX_SUITE_EXE} --gtest_list_tests failed (${_rc}):\n${_out}\n${_err}")
  endif()
  string(REPLACE ";" "\\;" _out "${_out}")
  string(REPLACE "\n" ";" _lines "${_out}")
  set(_script "")
  set(_emulator "")
  foreach(_arg IN LISTS HX_SUITE_EMULATOR)
    string(APPEND _emulator " [==[${_arg}]==]")
  endforeach()
  set(_environment "")
  if(HX_SUITE_ENVIRONMENT)
    set(_environment " ENVIRONMENT [==[${HX_SUITE_ENVIRONMENT}]==]")
  endif()
  foreach(_line IN LISTS _lines)
    # Suite lines: "Name." or "Prefix/Name/0.  # TypeParam = ..."; case lines
    # are indented; anything else (log lines, gmock_main's banner) is skipped.
    if(_line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
      set(_suite "${CMAKE_MATCH_1}")
      string(APPEND _script
        "add_test([==[${_suite}]==]${_emulator} [==[${HX_SUITE_EXE}]==] [==[--gtest_filter=${_suite}.*]==])\n"
        "set_tests_properties([==[${_suite}]==] PROPERTIES WORKING_DIRECTORY [==[${HX_SUITE_DIR}]==] TIMEOUT ${HX_SUITE_TIMEOUT}${_environment})\n")
    endif()
  endforeach()
  file(WRITE "${HX_SUITE_LIST}" "${_script}")
endif()
include("${HX_SUITE_LIST}")
