# Qt test programs of the client. Each has the Qt GoogleTest main; WINDOW
# programs run on a private Xvfb display (tests/support/with-xvfb) with a
# QGuiApplication, the others on the offscreen platform. Screenshots and
# other kept files go to the build's test-artifacts folder.
set(QORLEN_TEST_ARTIFACTS ${CMAKE_BINARY_DIR}/test-artifacts)
file(MAKE_DIRECTORY ${QORLEN_TEST_ARTIFACTS})

# The shared test fixtures without the media library (HTTPS server, paths,
# application server), for client tests that do not load it; MEDIA programs
# link halvoran_testsupport instead.
add_library(qorlen_testsupport STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/https_fixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/hostile_https.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/test_paths.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/appserver_fixture/appserver_fixture.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/qt/media_trust_stub.cpp)
target_include_directories(qorlen_testsupport PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(qorlen_testsupport PUBLIC GTest::gtest GTest::gmock PkgConfig::CPPHTTPLIB OpenSSL::SSL
  OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
target_compile_definitions(qorlen_testsupport PRIVATE HALVORAN_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
target_compile_options(qorlen_testsupport PRIVATE ${HALVORAN_TEST_OPT})
halvoran_warnings(qorlen_testsupport)

# The compile flags of every Qt test program and of the holder of their
# precompiled header, which must be compiled like them.
function(qorlen_qt_test_flags target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # The warning set first: the test options after it turn some of it off.
  halvoran_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow> ${HALVORAN_TEST_OPT})
endfunction()

# The Qt test programs share one precompiled header (cmake/pch/qt_tests.h),
# built once by this small program with their compile flags.
if(HALVORAN_PCH)
  add_executable(qorlen_test_pch ${CMAKE_SOURCE_DIR}/cmake/pch/pch_holder.cpp)
  target_link_libraries(qorlen_test_pch PRIVATE Qt5::Core Qt5::Gui Qt5::Network Qt5::Qml Qt5::Quick Qt5::Test
    nlohmann_json::nlohmann_json qorlen_testsupport GTest::gmock_main)
  qorlen_qt_test_flags(qorlen_test_pch)
  halvoran_precompile(qorlen_test_pch qt_tests.h)
endif()

function(qorlen_add_qt_test name)
  # ENV (WINDOW programs): environment for the program and its X server
  # (XVFB_SCREEN sets the screen), given through the emulator's command.
  # OWN_MAIN: the program brings its own main (its cases make their own
  # application object), and each case runs as a process of its own.
  # PER_CASE: each case a process of its own, with the Qt test main (cases
  # whose client reports may still be on their way when the case ends).
  cmake_parse_arguments(A "WINDOW;GUI;MEDIA;OWN_MAIN;PER_CASE" "" "SOURCES;LIBS;ENV" ${ARGN})
  if(A_OWN_MAIN)
    add_executable(${name} ${A_SOURCES})
  else()
    add_executable(${name} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/qt/qt_gtest_main.cpp)
  endif()
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  if(A_MEDIA)
    target_link_libraries(${name} PRIVATE ${A_LIBS} halvoran_testsupport GTest::gmock)
    # The central controller's class schedule keeps its QR pictures with the
    # whiteboard library, which static builds leave to the program.
    if(NOT HALVORAN_SHARED_TEST_LIBS AND TARGET QorBoardKits_static AND "qorlen_app" IN_LIST A_LIBS)
      target_link_libraries(${name} PRIVATE QorBoardKits_static)
    endif()
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} qorlen_testsupport GTest::gmock)
  endif()
  # Programs running the client's or the updater's code in process take the
  # test values (deployment file, CA bundle) as their test variants do.
  if(A_LIBS MATCHES "qorlen_|qorupdater_core")
    target_link_libraries(${name} PRIVATE qorlen_test_hooks)
  endif()
  qorlen_qt_test_flags(${name})
  halvoran_reuse_precompiled(${name} qorlen_test_pch)
  # As the library's test programs: a program's files compile in batches.
  if(HALVORAN_UNITY_TESTS)
    halvoran_unity_unoptimised(${name})
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  set(_env "QORLEN_TEST_ARTIFACTS=${QORLEN_TEST_ARTIFACTS}")
  if(A_WINDOW OR A_GUI)
    target_compile_definitions(${name} PRIVATE QORLEN_TEST_GUI_APP=1)
    target_link_libraries(${name} PRIVATE Qt5::Gui)
  endif()
  if(A_WINDOW)
    set(_emulator ${CMAKE_SOURCE_DIR}/tests/support/with-xvfb)
    if(A_ENV)
      set(_emulator env ${A_ENV} ${_emulator})
    endif()
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${_emulator}")
  else()
    list(APPEND _env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(A_OWN_MAIN OR A_PER_CASE)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ENVIRONMENT "${_env}")
  else()
    # Suites share processes (and X servers), as the library's programs do:
    # the start of a program with Qt and the media stack under a sanitizer
    # costs more than most suites.
    halvoran_add_gtest_suites(${name} TIMEOUT 600 ENVIRONMENT ${_env})
  endif()
endfunction()
