# System libraries the kernel-level subsystems use, gathered in one interface
# target (kiv_system_deps), plus the test and benchmark frameworks.
# Every one of them is a Debian package installed by scripts/setup.sh.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(EXPAT REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
pkg_check_modules(KIV_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(KIV_UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

# The web views' engine (WebKitGTK over GTK 3), for the UI-level layer only.
if(KIV_WITH_UI)
    pkg_check_modules(KIV_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.0 gtk+-3.0)
    pkg_check_modules(KIV_WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.0)
endif()

add_library(kiv_system_deps INTERFACE)
target_link_libraries(kiv_system_deps INTERFACE
    Threads::Threads
    ${CMAKE_DL_LIBS}
    PkgConfig::KIV_PCRE2
    PkgConfig::KIV_UTF8PROC
    EXPAT::EXPAT
    OpenSSL::Crypto
    ZLIB::ZLIB)

if(KIV_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

if(KIV_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
