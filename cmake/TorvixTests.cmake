# Test executables mirror the libraries: tests/<lib>/ holds the tests of torvix_<lib>.
#
#   tests/<lib>/*.cpp          portable tests: native (sanitizers) and win64 (Wine); label "native" or "wine"
#   tests/<lib>/win/*.cpp      Windows-only tests without windows on screen; label "wine"
#   tests/<lib>/display/*.cpp  Windows tests that open windows or read the screen; label "wine-display"
#                              ("wine-display-scaled" with SCALED_DISPLAY: scripts/test runs them at
#                              96 dpi and again at 144 dpi); they share one screen, pointer and
#                              keyboard, so no two of them run at the same time (lock "display")
#   tests/<lib>/serial/*.cpp   Windows tests that change what every process of the prefix sees (for
#                              example a named object that stops every start); never run in parallel;
#                              label "wine-serial"
#   tests/<lib>/serial-display/*.cpp  both: windows on the screen of processes that need what every
#                              process of the prefix sees (the local channel's listening objects);
#                              labels "wine-serial" and the display label, so scripts/test runs
#                              them again at 144 dpi with SCALED_DISPLAY
# Labels are single words because discovered tests take one value per property
# (`ctest -L wine` selects every Windows test, `-L display` the ones on the display).
#
# Each group becomes one GoogleTest executable (<lib>_tests, <lib>_display_tests) that
# links the library; tests never recompile library sources. Discovery happens when the
# tests run (PRE_TEST), so under Wine it happens inside the test harness's prefix.
#
# Every GoogleTest entry runs through scripts/lib/gtest-verdict, which passes it only on
# GoogleTest's own summary (and no sanitizer report), never on the exit code alone.
include(GoogleTest)

set(TORVIX_TEST_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support)
# torvix_needs_control_port(<test>...): the tests need the product's fixed control port 8020.
# They carry the label "control-port" (scripts/test runs them in a lane of their own) and take
# the port in turn through scripts/lib/gtest-verdict, which any run of them honours.
function(torvix_needs_control_port)
  foreach(test ${ARGN})
    if(TEST ${test})
      set_property(TEST ${test} APPEND PROPERTY LABELS control-port)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT TORVIX_CONTROL_PORT_LOCK=1)
    endif()
  endforeach()
endfunction()
set(TORVIX_GTEST_RUNNER ${PROJECT_SOURCE_DIR}/scripts/lib/gtest-verdict)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(APPEND TORVIX_GTEST_RUNNER ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

# torvix_gtest_exe(<exe> <labels> [SERIAL] [LOCK <resource>] [TIMEOUT <s>] [EMULATOR <program>]
#                  SOURCES ... [DEPS ...] [TEST_PROPERTIES ...])
# EMULATOR runs the program (and lists its tests) through <program> instead of the build's own
# emulator, for tests that need a Wine prefix of their own.
function(torvix_gtest_exe exe labels)
  cmake_parse_arguments(A "SERIAL" "LOCK;TIMEOUT;EMULATOR" "SOURCES;DEPS;TEST_PROPERTIES" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  add_executable(${exe} ${A_SOURCES})
  target_link_libraries(${exe} PRIVATE ${A_DEPS} torvix_test_support GTest::gmock GTest::gtest_main)
  # gtest_discover_tests runs the tests (and lists them) through the target's emulator.
  set(runner ${TORVIX_GTEST_RUNNER})
  if(A_EMULATOR)
    set(runner ${PROJECT_SOURCE_DIR}/scripts/lib/gtest-verdict ${A_EMULATOR})
  endif()
  set_target_properties(${exe} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests
    CROSSCOMPILING_EMULATOR "${runner}")
  set(lock "")
  if(A_LOCK)
    set(lock RESOURCE_LOCK ${A_LOCK})
  endif()
  if(A_SERIAL)
    # One CTest entry for the whole executable: properties of discovered tests are not
    # honoured for RUN_SERIAL.
    add_test(NAME ${exe} COMMAND ${runner} $<TARGET_FILE:${exe}>
             WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    set_tests_properties(${exe} PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT} RUN_SERIAL TRUE ${lock} ${A_TEST_PROPERTIES})
  else()
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/tests
      PROPERTIES LABELS "${labels}" TIMEOUT 300 ${lock} ${A_TEST_PROPERTIES})
  endif()
endfunction()

# torvix_test_suite(<lib> [DEPS <extra targets>...] [SCALED_DISPLAY]
#                   [WINE_TEST_PROPERTIES <property value>...])
# WINE_TEST_PROPERTIES are set on every test of <lib>_tests in the Windows build (for example
# a fixture that a host-side step prepares).
function(torvix_test_suite lib)
  cmake_parse_arguments(A "SCALED_DISPLAY" "" "DEPS;WINE_TEST_PROPERTIES" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB portable CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(deps torvix_${lib} ${A_DEPS})
  if(TORVIX_WINDOWS)
    file(GLOB win CONFIGURE_DEPENDS "${dir}/win/*.cpp")
    file(GLOB display CONFIGURE_DEPENDS "${dir}/display/*.cpp")
    torvix_gtest_exe(${lib}_tests "wine" SOURCES ${portable} ${win} DEPS ${deps}
                     TEST_PROPERTIES ${A_WINE_TEST_PROPERTIES})
    set(display_label "wine-display")
    if(A_SCALED_DISPLAY)
      set(display_label "wine-display-scaled")
    endif()
    torvix_gtest_exe(${lib}_display_tests "${display_label}" LOCK display SOURCES ${display} DEPS ${deps})
    file(GLOB serial CONFIGURE_DEPENDS "${dir}/serial/*.cpp")
    torvix_gtest_exe(${lib}_serial_tests "wine-serial" SERIAL SOURCES ${serial} DEPS ${deps})
    file(GLOB serial_display CONFIGURE_DEPENDS "${dir}/serial-display/*.cpp")
    torvix_gtest_exe(${lib}_serial_display_tests "wine-serial;${display_label}" SERIAL LOCK display TIMEOUT 900
                     SOURCES ${serial_display} DEPS ${deps})
  else()
    torvix_gtest_exe(${lib}_tests "native" SOURCES ${portable} DEPS ${deps})
  endif()
endfunction()
