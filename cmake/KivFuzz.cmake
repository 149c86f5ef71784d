# Fuzz targets (KIV_FUZZ, clang only): one libFuzzer program per reader of
# outside input, everything built with the fuzzer's coverage instrumentation,
# AddressSanitizer and UndefinedBehaviorSanitizer (the UI library too, so that
# a fault inside it shows where our bytes reach it).
#
#   fuzz/support/*.cpp     -> kiv_fuzz_support: start-up of the runtime and
#                             shared helpers (fuzz/support/fuzzsupport.h)
#   fuzz/kernel_<name>.cpp -> fuzz_kernel_<name>, linked with kiv_core only
#   fuzz/<name>.cpp        -> fuzz_<name>, linked with kiv_ui (needs KIV_WITH_UI)
#   fuzz/seeds/<target>/   the seed corpus of fuzz_<target> (files of inputs)
#
# The custom target `fuzz` builds them all; scripts/fuzz.sh runs them.
# UndefinedBehaviorSanitizer keeps off the checks KivCompiler.cmake names in
# KIV_UBSAN_OFF (the same rule as the KIV_SANITIZE build).

include_guard(GLOBAL)

if(KIV_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KIV_FUZZ needs clang: configure with CC=clang CXX=clang++")
    endif()
    # -O1 with line tables: quick to build, fast enough to run, readable stacks.
    # CI, which runs the seeds and fuzzes seconds, builds -O0 (a third cheaper).
    set(KIV_FUZZ_OPT_LEVEL 1 CACHE STRING "Optimisation level of the fuzz build: 1 runs faster, 0 builds faster")
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined ${KIV_UBSAN_OFF}
                        -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O${KIV_FUZZ_OPT_LEVEL}
                        -gline-tables-only)
    add_link_options(-fsanitize=address,undefined)
    message(STATUS "Kiv: fuzz build (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)")
endif()

function(kiv_add_fuzz_targets)
    set(dir "${PROJECT_SOURCE_DIR}/fuzz")
    file(GLOB support CONFIGURE_DEPENDS "${dir}/support/*.cpp")
    file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
    add_custom_target(fuzz)
    foreach(source IN LISTS sources)
        get_filename_component(name "${source}" NAME_WE)
        if(name MATCHES "^kernel_")
            set(ui "")
        elseif(KIV_WITH_UI)
            set(ui UI)
        else()
            continue()
        endif()
        set(target fuzz_${name})
        add_executable(${target} "${source}" ${support})
        target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${dir}")
        target_compile_definitions(${target} PRIVATE
            KIV_FUZZ_UI=$<BOOL:${ui}>
            KIV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        kiv_warnings(${target})
        kiv_link_runtime(${target} ${ui})
        if(ui)
            kiv_use_ui_pch(${target})
        endif()
        add_dependencies(fuzz ${target})
    endforeach()
endfunction()
