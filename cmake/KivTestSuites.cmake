# Run by ctest (through the TEST_INCLUDE_FILES of the build folder): registers
# one ctest entry per GoogleTest suite of one test executable, so that every
# suite runs in a process of its own while the tests of a suite share one. A UI
# suite runs under a virtual X server of its own (KIV_SUITE_RUNNER), so that
# UI suites run side by side without meeting each other's windows.
# The list is made again whenever the executable is newer than it.
#
# Variables set by the caller (kiv_add_suite_tests in KivTests.cmake):
#   KIV_SUITE_EXE     the test executable
#   KIV_SUITE_PREFIX  prefix of every ctest name ("kernel.")
#   KIV_SUITE_LIST    the generated file of add_test() calls
#   KIV_SUITE_LABELS  ctest labels
#   KIV_SUITE_TIMEOUT seconds allowed for one suite
#   KIV_SUITE_DISPLAY suites of another label that also need a display of their
#                     own (they read back what the X server shows, or its focus)
#   KIV_SUITE_RUNNER  the script that runs a command under an X server of its own
#   KIV_SUITE_INCLUDE the file that sets these (a newer one lists the suites again)

if(NOT EXISTS "${KIV_SUITE_EXE}")
    # Not built yet: one entry that fails and says so.
    add_test("${KIV_SUITE_PREFIX}NOT_BUILT" "${KIV_SUITE_EXE}")
    return()
endif()

if(NOT EXISTS "${KIV_SUITE_LIST}" OR "${KIV_SUITE_EXE}" IS_NEWER_THAN "${KIV_SUITE_LIST}" OR
   "${KIV_SUITE_INCLUDE}" IS_NEWER_THAN "${KIV_SUITE_LIST}" OR
   "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${KIV_SUITE_LIST}")
    execute_process(
        COMMAND "${KIV_SUITE_EXE}" --gtest_list_tests
        OUTPUT_VARIABLE listing
        ERROR_VARIABLE listing_err
        RESULT_VARIABLE listing_rc
        TIMEOUT 60)
    set(content "")
    if(NOT listing_rc EQUAL 0)
        string(REPLACE "\"" "'" listing_err "${listing_err}")
        string(APPEND content
            "add_test([=[${KIV_SUITE_PREFIX}LIST_FAILED]=] \"${CMAKE_COMMAND}\" -E echo [=[listing the tests of ${KIV_SUITE_EXE} failed (${listing_rc})]=])\n"
            "set_tests_properties([=[${KIV_SUITE_PREFIX}LIST_FAILED]=] PROPERTIES WILL_FAIL TRUE)\n")
    else()
        string(REPLACE ";" "\\;" listing "${listing}")
        string(REPLACE "\n" ";" lines "${listing}")
        foreach(line IN LISTS lines)
            # A suite line starts in column one and ends its name with a dot;
            # typed and parameterised suites carry a comment after it.
            if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
                set(suite "${CMAKE_MATCH_1}")
                if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
                    continue()
                endif()
                set(name "${KIV_SUITE_PREFIX}${suite}")
                # Real clicks, key presses, focus and stacking of one UI suite
                # must not meet another's windows: each UI suite runs under an X
                # server of its own, so UI suites run side by side as kernel
                # suites do. A suite of another label that reads back the
                # server's pixels or focus gets its own server too: another
                # suite's window over its own would answer in its place.
                set(runner "")
                list(FIND KIV_SUITE_DISPLAY "${suite}" display_at)
                if(KIV_SUITE_LABELS STREQUAL "ui" OR NOT display_at EQUAL -1)
                    set(runner "\"${KIV_SUITE_RUNNER}\" ")
                endif()
                # The program under a window manager moves the keyboard between
                # windows at the manager's pace, which a machine full of other
                # suites slows past any fair wait: such suites run on their own.
                set(serial "")
                if(suite MATCHES "WmTest$" OR suite STREQUAL "WindowManagerTest")
                    set(serial " RUN_SERIAL TRUE")
                endif()
                string(APPEND content
                    "add_test([=[${name}]=] ${runner}\"${KIV_SUITE_EXE}\" [=[--gtest_filter=${suite}.*]=])\n"
                    "set_tests_properties([=[${name}]=] PROPERTIES TIMEOUT ${KIV_SUITE_TIMEOUT} LABELS [=[${KIV_SUITE_LABELS}]=]${serial})\n")
            endif()
        endforeach()
    endif()
    file(WRITE "${KIV_SUITE_LIST}" "${content}")
endif()
include("${KIV_SUITE_LIST}")
