# Run by ctest (through the TEST_INCLUDE_FILES of the build folder): registers
# one ctest entry per GoogleTest suite of one test executable, so that every
# suite runs in a process of its own while the tests of a suite share one. UI
# suites hold one resource lock, so only one of them uses the display at a time.
# The list is made again whenever the executable is newer than it.
#
# Variables set by the caller (kiv_add_suite_tests in KivTests.cmake):
#   KIV_SUITE_EXE     the test executable
#   KIV_SUITE_PREFIX  prefix of every ctest name ("kernel.")
#   KIV_SUITE_LIST    the generated file of add_test() calls
#   KIV_SUITE_LABELS  ctest labels
#   KIV_SUITE_TIMEOUT seconds allowed for one suite
#   KIV_SUITE_DISPLAY suites of another label that also take the display's
#                     turn (they read back what the X server shows, or its focus)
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
                # The UI suites share one X server: real clicks, key presses,
                # focus and stacking of one suite must not meet another's
                # windows, so they take turns (kernel suites still run in parallel).
                # A suite of another label that reads back the server's pixels or
                # focus takes its turn too: another suite's window over its own
                # would answer in its place.
                set(lock "")
                list(FIND KIV_SUITE_DISPLAY "${suite}" display_at)
                if(KIV_SUITE_LABELS STREQUAL "ui" OR NOT display_at EQUAL -1)
                    set(lock " RESOURCE_LOCK x_display")
                endif()
                string(APPEND content
                    "add_test([=[${name}]=] \"${KIV_SUITE_EXE}\" [=[--gtest_filter=${suite}.*]=])\n"
                    "set_tests_properties([=[${name}]=] PROPERTIES TIMEOUT ${KIV_SUITE_TIMEOUT} LABELS [=[${KIV_SUITE_LABELS}]=]${lock})\n")
            endif()
        endforeach()
    endif()
    file(WRITE "${KIV_SUITE_LIST}" "${content}")
endif()
include("${KIV_SUITE_LIST}")
