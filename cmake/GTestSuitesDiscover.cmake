# Run by ctest (see GTestSuites.cmake): lists the program's suites once per
# build of the program and declares its tests, each a process that runs
# some of its suites (GTestSuites.cmake).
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
  set(_cost "")
  if(HX_SUITE_COST)
    set(_cost " COST ${HX_SUITE_COST}")
  endif()
  set(_environment "")
  if(HX_SUITE_ENVIRONMENT)
    set(_environment " ENVIRONMENT [==[${HX_SUITE_ENVIRONMENT}]==]")
  endif()
  set(_suites "")
  foreach(_line IN LISTS _lines)
    # Suite lines: "Name." or "Prefix/Name/0.  # TypeParam = ..."; case lines
    # are indented; anything else (log lines, gmock_main's banner) is skipped.
    if(_line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
      list(APPEND _suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  # ceil(suites / per process) processes, the suites dealt out in turn; a
  # process keeps the program's order of its suites.
  list(LENGTH _suites _count)
  math(EXPR _processes "(${_count} + ${HX_SUITES_PER_PROCESS} - 1) / ${HX_SUITES_PER_PROCESS}")
  set(_index 0)
  while(_index LESS _processes)
    set(_batch "")
    set(_at ${_index})
    while(_at LESS _count)
      list(GET _suites ${_at} _suite)
      list(APPEND _batch "${_suite}")
      math(EXPR _at "${_at} + ${_processes}")
    endwhile()
    list(JOIN _batch "+" _name)
    list(TRANSFORM _batch APPEND ".*" OUTPUT_VARIABLE _patterns)
    list(JOIN _patterns ":" _filter)
    list(LENGTH _batch _in)
    # The timeout guards against a hang: a process of several suites gets
    # twice a suite's.
    set(_timeout ${HX_SUITE_TIMEOUT})
    if(_in GREATER 1)
      math(EXPR _timeout "2 * ${HX_SUITE_TIMEOUT}")
    endif()
    string(APPEND _script
      "add_test([==[${_name}]==]${_emulator} [==[${HX_SUITE_EXE}]==] [==[--gtest_filter=${_filter}]==])\n"
      "set_tests_properties([==[${_name}]==] PROPERTIES WORKING_DIRECTORY [==[${HX_SUITE_DIR}]==] TIMEOUT ${_timeout}${_cost}${_environment})\n")
    math(EXPR _index "${_index} + 1")
  endwhile()
  file(WRITE "${HX_SUITE_LIST}" "${_script}")
endif()
include("${HX_SUITE_LIST}")
