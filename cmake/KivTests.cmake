# Test executables (GoogleTest) and benchmark programs (Google Benchmark).
#
#   tests/support/*.cpp      -> kiv_test_support, linked into every test
#   tests/support/ui/*.cpp   -> kiv_test_support_ui, linked (whole) into every
#                               UI-level test executable besides
#                               executable. It provides main() (kernel
#                               start-up once per binary); until a support
#                               file defines `int main(`, gtest_main does.
#   tests/<folder>/*.cpp     -> <folder>_tests, one per folder; a folder named
#                               after a kernel-level subsystem links kiv_core,
#                               any other folder (ui, patcher, ...) is built
#                               only with KIV_WITH_UI and links kiv_ui.
#   tests/<folder>/plugins/<name>.c|.cpp
#                            -> plug-in library <name>.so, built before
#                               <folder>_tests into the folder named by
#                               KIV_TEST_PLUGIN_DIR; it resolves the API from
#                               the test executable at dlopen time.
#   tests/<folder>/program/*.cpp
#                            -> <folder>_program, a helper program the tests
#                               run (KIV_TEST_PROGRAM), linked like kiv.
#   bench/<name>.cpp         -> bench_<name>, with the shared main of bench/support
#                               (it starts the kernel, then runs the benchmarks).
#                               bench_json also sees RapidJSON's headers.
#
# Test executables and benchmarks are linked like the program (see
# kiv_link_runtime). Tests see src/ and tests/ as include folders, and get
# KIV_SOURCE_DIR and KIV_TEST_FIXTURES_DIR (tests/fixtures) as definitions.
# ctest runs each GoogleTest suite as one entry (listed at test time), with a
# 600 s limit per suite. Names are prefixed with the folder:
# kernel.SymbolTest. Labels: kernel, ui.

include_guard(GLOBAL)

set(KIV_TESTS_DIR "${PROJECT_SOURCE_DIR}/tests")
set(KIV_TEST_EXCLUDED_FOLDERS support fixtures)

# True when one of <files> defines main(); the files are watched so that
# adding or removing a main() re-runs the configuration.
function(kiv_defines_main out)
    set(found OFF)
    foreach(file IN LISTS ARGN)
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
        file(STRINGS "${file}" hits REGEX "^[ \t]*int[ \t]+main[ \t]*\\(|^[ \t]*BENCHMARK_MAIN[ \t]*\\(")
        if(hits)
            set(found ON)
        endif()
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

function(kiv_add_test_support)
    file(GLOB sources CONFIGURE_DEPENDS "${KIV_TESTS_DIR}/support/*.cpp" "${KIV_TESTS_DIR}/support/*.c")
    set(KIV_TEST_MAIN GTest::gtest_main PARENT_SCOPE)
    if(NOT sources)
        return()
    endif()
    add_library(kiv_test_support STATIC ${sources})
    target_include_directories(kiv_test_support PUBLIC "${PROJECT_SOURCE_DIR}/src" "${KIV_TESTS_DIR}")
    target_link_libraries(kiv_test_support PUBLIC GTest::gtest GTest::gmock kiv_core)
    kiv_warnings(kiv_test_support)
    target_precompile_headers(kiv_test_support REUSE_FROM kiv_test_pch)
    kiv_defines_main(has_main ${sources})
    if(has_main)
        set(KIV_TEST_MAIN "" PARENT_SCOPE)
    endif()
endfunction()

function(kiv_add_test_executable folder)
    file(GLOB sources CONFIGURE_DEPENDS "${KIV_TESTS_DIR}/${folder}/*.cpp" "${KIV_TESTS_DIR}/${folder}/*.c")
    if(NOT sources)
        return()
    endif()
    if(folder IN_LIST KIV_KERNEL_SUBSYSTEMS)
        set(ui "")
        set(tier kernel)
    elseif(KIV_WITH_UI)
        set(ui UI)
        set(tier ui)
    else()
        return()
    endif()

    set(exe ${folder}_tests)
    add_executable(${exe} ${sources})
    target_include_directories(${exe} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${KIV_TESTS_DIR}")
    target_compile_definitions(${exe} PRIVATE
        KIV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        KIV_TEST_FIXTURES_DIR="${KIV_TESTS_DIR}/fixtures")
    kiv_warnings(${exe})
    if(ui AND KIV_WITH_UI)
        file(GLOB ui_support CONFIGURE_DEPENDS "${KIV_TESTS_DIR}/support/ui/*.cpp")
        if(ui_support AND NOT TARGET kiv_test_support_ui)
            add_library(kiv_test_support_ui STATIC ${ui_support})
            target_include_directories(kiv_test_support_ui PUBLIC "${PROJECT_SOURCE_DIR}/src" "${KIV_TESTS_DIR}")
            target_link_libraries(kiv_test_support_ui PUBLIC GTest::gtest kiv_ui)
            target_compile_definitions(kiv_test_support_ui PRIVATE KIV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
            # Tests write movie files through FFmpeg.
            if(TARGET PkgConfig::KIV_FFMPEG)
                target_link_libraries(kiv_test_support_ui PUBLIC PkgConfig::KIV_FFMPEG)
            endif()
            kiv_warnings(kiv_test_support_ui)
            target_precompile_headers(kiv_test_support_ui REUSE_FROM kiv_test_pch_ui)
        endif()
        if(TARGET kiv_test_support_ui)
            target_link_libraries(${exe} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,kiv_test_support_ui>")
        endif()
    endif()
    if(TARGET kiv_test_support)
        target_link_libraries(${exe} PRIVATE kiv_test_support)
        set_property(TARGET ${exe} PROPERTY LINK_LIBRARY_OVERRIDE_kiv_test_support WHOLE_ARCHIVE)
    endif()
    target_link_libraries(${exe} PRIVATE GTest::gtest GTest::gmock ${KIV_TEST_MAIN})
    # The media tests check sound files against libsndfile, an independent
    # reader, when it is installed (scripts/setup.sh installs it).
    if(folder STREQUAL "media")
        pkg_check_modules(KIV_SNDFILE QUIET IMPORTED_TARGET sndfile)
        if(KIV_SNDFILE_FOUND)
            target_link_libraries(${exe} PRIVATE PkgConfig::KIV_SNDFILE)
            target_compile_definitions(${exe} PRIVATE KIV_TEST_SNDFILE=1)
        endif()
    endif()
    kiv_link_runtime(${exe} ${ui})
    if(ui)
        target_precompile_headers(${exe} REUSE_FROM kiv_test_pch_ui)
    else()
        target_precompile_headers(${exe} REUSE_FROM kiv_test_pch)
    endif()

    file(GLOB plugin_sources CONFIGURE_DEPENDS
        "${KIV_TESTS_DIR}/${folder}/plugins/*.c" "${KIV_TESTS_DIR}/${folder}/plugins/*.cpp")
    set(plugin_dir "${CMAKE_BINARY_DIR}/test-plugins/${folder}")
    foreach(source IN LISTS plugin_sources)
        get_filename_component(name "${source}" NAME_WE)
        set(plugin ${folder}_plugin_${name})
        add_library(${plugin} MODULE "${source}")
        target_include_directories(${plugin} PRIVATE "${PROJECT_SOURCE_DIR}/include")
        # A plug-in is built like third-party code: its symbols are visible.
        set_target_properties(${plugin} PROPERTIES
            PREFIX "" OUTPUT_NAME "${name}"
            LIBRARY_OUTPUT_DIRECTORY "${plugin_dir}"
            C_VISIBILITY_PRESET default CXX_VISIBILITY_PRESET default
            VISIBILITY_INLINES_HIDDEN OFF)
        # A plug-in may be entered through a function named "main" that takes
        # its module; a hosted C compiler reserves that name (clang refuses it),
        # so C plug-ins compile freestanding.
        target_compile_options(${plugin} PRIVATE $<$<COMPILE_LANGUAGE:C>:-ffreestanding>)
        add_dependencies(${exe} ${plugin})
    endforeach()
    if(plugin_sources)
        target_compile_definitions(${exe} PRIVATE KIV_TEST_PLUGIN_DIR="${plugin_dir}")
    endif()

    # A folder's helper program (tests/<folder>/program/*.cpp -> <folder>_program,
    # linked like the kiv program, installed nowhere); the tests get its path
    # as KIV_TEST_PROGRAM.
    file(GLOB program_sources CONFIGURE_DEPENDS "${KIV_TESTS_DIR}/${folder}/program/*.cpp")
    if(program_sources)
        set(program ${folder}_program)
        add_executable(${program} ${program_sources})
        target_include_directories(${program} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${KIV_TESTS_DIR}")
        kiv_warnings(${program})
        kiv_link_runtime(${program} ${ui})
        if(ui)
            kiv_use_ui_pch(${program})
        endif()
        add_dependencies(${exe} ${program})
        if(TARGET kiv)
            add_dependencies(${exe} kiv)  # the tests also run the program beside it
        endif()
        target_compile_definitions(${exe} PRIVATE KIV_TEST_PROGRAM="$<TARGET_FILE:${program}>")
    endif()

    set(labels ${tier})
    if(DEFINED KIV_TEST_LABEL_${folder})
        set(labels ${KIV_TEST_LABEL_${folder}})
    endif()
    kiv_add_suite_tests(${exe} "${folder}." "${labels}" "${KIV_TEST_DISPLAY_SUITES_${folder}}")

    if(tier STREQUAL "kernel")
        add_dependencies(kernel_level_tests ${exe})
    endif()
endfunction()

# Registers one ctest entry per GoogleTest suite of <exe>, named
# <prefix><Suite>: each suite runs in a process of its own (the start-up of a
# process, costly under the sanitizers, is paid once per suite rather than once
# per test) and a failure still names its suite; the output shows the test.
# The suites are listed when ctest runs (cmake/KivTestSuites.cmake).
function(kiv_add_suite_tests exe prefix labels display_suites)
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake")
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_include.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
"set(KIV_SUITE_EXE [=[$<TARGET_FILE:${exe}>]=])
set(KIV_SUITE_PREFIX [=[${prefix}]=])
set(KIV_SUITE_LIST [=[${list_file}]=])
set(KIV_SUITE_INCLUDE [=[${include_file}]=])
set(KIV_SUITE_LABELS [=[${labels}]=])
set(KIV_SUITE_DISPLAY [=[${display_suites}]=])
set(KIV_SUITE_TIMEOUT 900)
# (A whole suite on a loaded two-core machine can take minutes: the limit is
# there to end a hang, not to time a suite.)
set(KIV_SUITE_RUNNER [=[${PROJECT_SOURCE_DIR}/scripts/with-display.sh]=])
include([=[${PROJECT_SOURCE_DIR}/cmake/KivTestSuites.cmake]=])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# GoogleTest's and GoogleMock's headers are most of what a test source of the
# kernel level compiles, and the second largest part of a UI-level one: they
# are precompiled once per folder, for UI tests together with the UI library's
# headers, and every test target reuses the header of its tier.
function(kiv_add_test_pch)
    set(source "${CMAKE_CURRENT_BINARY_DIR}/kiv_test_pch.cpp")
    if(NOT EXISTS "${source}")
        file(WRITE "${source}" "// Compiles the tests' precompiled header; nothing else.\n")
    endif()
    set(gtest "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
              "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>")
    add_library(kiv_test_pch OBJECT "${source}")
    target_link_libraries(kiv_test_pch PRIVATE GTest::gtest GTest::gmock kiv_core)
    kiv_warnings(kiv_test_pch)
    target_precompile_headers(kiv_test_pch PRIVATE ${gtest})
    if(KIV_WITH_UI)
        add_library(kiv_test_pch_ui OBJECT "${source}")
        target_link_libraries(kiv_test_pch_ui PRIVATE GTest::gtest GTest::gmock kiv_core kiv_juce)
        kiv_warnings(kiv_test_pch_ui)
        target_precompile_headers(kiv_test_pch_ui PRIVATE
            "$<$<COMPILE_LANGUAGE:CXX>:<juce_gui_extra/juce_gui_extra.h$<ANGLE-R>>" ${gtest})
    endif()
endfunction()

function(kiv_add_tests)
    # Builds every kernel-level test executable (used by the sanitizer build).
    add_custom_target(kernel_level_tests)
    kiv_add_test_pch()
    kiv_add_test_support()
    file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${KIV_TESTS_DIR}/*")
    foreach(child IN LISTS children)
        get_filename_component(folder "${child}" NAME)
        if(IS_DIRECTORY "${child}" AND NOT folder IN_LIST KIV_TEST_EXCLUDED_FOLDERS)
            kiv_add_test_executable(${folder})
        endif()
    endforeach()
    # The plug-in host tests load real VST3 and LV2 plug-ins built here; the
    # view tests drag one from the browser onto a patcher.
    foreach(exe media_tests views_tests)
        if(TARGET ${exe})
            kiv_use_test_audio_plugins(${exe})
        endif()
    endforeach()
endfunction()

# <target> depends on the test audio plug-ins (cmake/KivTestPlugins.cmake)
# and gets their folders as KIV_TEST_VST3_DIR and KIV_TEST_LV2_DIR.
function(kiv_use_test_audio_plugins target)
    include(KivTestPlugins)
    kiv_add_test_audio_plugins()
    set(out "${CMAKE_BINARY_DIR}/test-audio-plugins")
    add_dependencies(${target} kiv_test_audio_plugins)
    target_compile_definitions(${target} PRIVATE
        KIV_TEST_VST3_DIR="${out}/VST3" KIV_TEST_LV2_DIR="${out}/LV2")
endfunction()

# True when <file> includes a header from a UI-level subsystem folder
# ("graphics/...") or one of the drawing API's public headers.
function(kiv_includes_ui_header out file)
    list(JOIN KIV_UI_SUBSYSTEMS "|" folders)
    file(STRINGS "${file}" hits REGEX
        "^[ \t]*#[ \t]*include[ \t]*[\"<]((${folders})/|kiv/j(graphics|font|textlayout|rgba|box|patcher)\\.h|juce)")
    if(hits)
        set(${out} ON PARENT_SCOPE)
    else()
        set(${out} OFF PARENT_SCOPE)
    endif()
endfunction()

function(kiv_add_benchmarks)
    # Every benchmark gets the shared main of bench/support, which starts the kernel.
    add_library(kiv_bench_support STATIC "${PROJECT_SOURCE_DIR}/bench/support/main.cpp")
    target_include_directories(kiv_bench_support PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/include")
    target_link_libraries(kiv_bench_support PUBLIC benchmark::benchmark)
    file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/bench/*.cpp")
    foreach(source IN LISTS sources)
        get_filename_component(name "${source}" NAME_WE)
        # A benchmark that includes a header of a UI-level subsystem needs the
        # UI library; without it the benchmark is not built.
        kiv_includes_ui_header(needs_ui "${source}")
        if(needs_ui AND NOT KIV_WITH_UI)
            continue()
        endif()
        set(exe bench_${name})
        add_executable(${exe} "${source}")
        target_include_directories(${exe} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${KIV_TESTS_DIR}"
                                   "${PROJECT_SOURCE_DIR}/bench/support")
        kiv_warnings(${exe})
        target_link_libraries(${exe} PRIVATE kiv_bench_support)
        if(name STREQUAL "json")
            # The JSON benchmark measures RapidJSON (header-only, Debian's
            # rapidjson-dev) side by side with the runtime; nothing else uses it.
            find_path(KIV_RAPIDJSON_INCLUDE_DIR rapidjson/document.h)
            if(NOT KIV_RAPIDJSON_INCLUDE_DIR)
                message(FATAL_ERROR "bench_json needs RapidJSON's headers (rapidjson/document.h): "
                    "install rapidjson-dev (scripts/setup.sh does)")
            endif()
            target_include_directories(${exe} SYSTEM PRIVATE "${KIV_RAPIDJSON_INCLUDE_DIR}")
        endif()
        if(KIV_WITH_UI)
            kiv_link_runtime(${exe} UI)
            kiv_use_ui_pch(${exe})
            if(name STREQUAL "pluginhost")
                kiv_use_test_audio_plugins(${exe})
            endif()
        else()
            kiv_link_runtime(${exe})
        endif()
    endforeach()
endfunction()
