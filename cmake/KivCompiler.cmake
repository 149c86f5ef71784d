# Compiler settings shared by every target: language levels, hidden symbols,
# position-independent code, ccache, warnings for our own code, sanitizers.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_C_STANDARD_REQUIRED ON)
set(CMAKE_C_EXTENSIONS OFF)

# Only what is marked KIV_API (default visibility) leaves a binary.
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# Executables compile position-independent as libraries do (-fPIC rather than
# -fPIE), so that one precompiled header serves both (KivJuce.cmake). The
# kernel links into executables only; nothing here depends on -fPIE.
set(CMAKE_C_COMPILE_OPTIONS_PIE "${CMAKE_C_COMPILE_OPTIONS_PIC}")
set(CMAKE_CXX_COMPILE_OPTIONS_PIE "${CMAKE_CXX_COMPILE_OPTIONS_PIC}")
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# ccache: our own sources are cached per build folder (the folder is part of
# the hash, so debug information always names the right files).
find_program(KIV_CCACHE ccache)
if(KIV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_C_COMPILER_LAUNCHER "${KIV_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${KIV_CCACHE}")
    message(STATUS "Kiv: compiling through ccache (${KIV_CCACHE})")
endif()

# The UI library's sources live outside the tree (absolute paths), so its
# objects can be shared by every build folder and clone: leave the working
# folder out of the hash. juce_core uses __DATE__ and __TIME__ (its
# compilation date); without time_macros sloppiness it would never be reused.
function(kiv_use_shared_ccache target)
    find_program(KIV_ENV env)
    if(KIV_CCACHE AND KIV_ENV AND CMAKE_CXX_COMPILER_LAUNCHER STREQUAL KIV_CCACHE)
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
            "${KIV_ENV};CCACHE_NOHASHDIR=1;CCACHE_SLOPPINESS=time_macros;${KIV_CCACHE}")
    endif()
endfunction()

# mold links the large executables (the whole runtime, kept whole, with debug
# information) many times faster than the default linker; used when installed.
find_program(KIV_MOLD mold)
if(KIV_MOLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_link_options(-fuse-ld=mold)
    message(STATUS "Kiv: linking with mold (${KIV_MOLD})")
endif()

# The checks of UndefinedBehaviorSanitizer that stay off in every build that
# uses it (KIV_SANITIZE here, KIV_FUZZ in KivFuzz.cmake): calls through method
# pointers of another function type are how the runtime dispatches messages,
# so clang's function-type check would halt the first message sent.
set(KIV_UBSAN_OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(KIV_UBSAN_OFF -fno-sanitize=function)
endif()

if(KIV_SANITIZE)
    set(_sanitize -fsanitize=address,undefined ${KIV_UBSAN_OFF} -fno-omit-frame-pointer
                  -fno-sanitize-recover=undefined)
    add_compile_options(${_sanitize})
    add_link_options(${_sanitize})
    message(STATUS "Kiv: AddressSanitizer and UndefinedBehaviorSanitizer on")
endif()

# ThreadSanitizer cannot be combined with AddressSanitizer: one or the other.
option(KIV_SANITIZE_THREAD "Compile and link with ThreadSanitizer (not together with KIV_SANITIZE)" OFF)
if(KIV_SANITIZE_THREAD)
    if(KIV_SANITIZE)
        message(FATAL_ERROR "KIV_SANITIZE_THREAD and KIV_SANITIZE cannot be used together")
    endif()
    set(_sanitize_thread -fsanitize=thread -fno-omit-frame-pointer)
    add_compile_options(${_sanitize_thread})
    add_link_options(${_sanitize_thread})
    message(STATUS "Kiv: ThreadSanitizer on")
endif()

# Warnings for code written here (not for the UI library's sources). CI turns
# them into errors, so that a warning in the project's own code fails the run.
option(KIV_WARNINGS_AS_ERRORS "Treat warnings in the project's own sources as errors" OFF)
function(kiv_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    # g++ 12 reports overlapping copies inside the standard library's own
    # string code, inlined at -O2, that cannot happen (a known false report).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(KIV_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
