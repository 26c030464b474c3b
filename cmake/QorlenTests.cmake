# Qt test programs of the client. Each has the Qt GoogleTest main; WINDOW
# programs run on a private Xvfb display (tests/support/with-xvfb) with a
# QGuiApplication, the others on the offscreen platform. Screenshots and
# other kept files go to the build's test-artifacts folder.
set(QORLEN_TEST_ARTIFACTS ${CMAKE_BINARY_DIR}/test-artifacts)
file(MAKE_DIRECTORY ${QORLEN_TEST_ARTIFACTS})

function(qorlen_add_qt_test name)
  cmake_parse_arguments(A "WINDOW;GUI" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/qt/qt_gtest_main.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  target_link_libraries(${name} PRIVATE ${A_LIBS} halvoran_testsupport GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE -Wno-stringop-overflow ${HALVORAN_TEST_OPT})
  halvoran_warnings(${name})
  set(_env "QORLEN_TEST_ARTIFACTS=${QORLEN_TEST_ARTIFACTS}")
  if(A_WINDOW OR A_GUI)
    target_compile_definitions(${name} PRIVATE QORLEN_TEST_GUI_APP=1)
    target_link_libraries(${name} PRIVATE Qt5::Gui)
  endif()
  if(A_WINDOW)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/support/with-xvfb)
  else()
    list(APPEND _env "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "${_env}")
endfunction()
