# kiv_juce: the UI library. Debian's JUCE 7 modules are compiled once into this
# one static library; everything above the kernel links it and gets the same
# module configuration (definitions and include folders) the modules were
# compiled with, so both sides agree on every JUCE class layout.

find_package(JUCE CONFIG REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
# Debian's JUCE uses the system codecs instead of its bundled copies.
pkg_check_modules(KIV_AUDIO_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg)
# The font mapping asks fontconfig for the installed family closest to a name.
pkg_check_modules(KIV_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

# The modules named here bring their dependencies with them:
# gui_extra -> gui_basics, graphics, data_structures, events, core;
# audio_utils -> audio_processors, audio_formats, audio_devices, audio_basics.
set(KIV_JUCE_MODULES
    juce::juce_gui_extra
    juce::juce_audio_utils)

add_library(kiv_juce STATIC)

# PRIVATE: the module sources (interface sources of the module targets) are
# compiled here and nowhere else; their link requirements still reach users.
target_link_libraries(kiv_juce
    PRIVATE ${KIV_JUCE_MODULES}
    PUBLIC PNG::PNG JPEG::JPEG PkgConfig::KIV_AUDIO_CODECS)
# Only for the users (the font mapping): JUCE's own sources compile as before.
target_link_libraries(kiv_juce INTERFACE PkgConfig::KIV_FONTCONFIG)

target_compile_definitions(kiv_juce PRIVATE
    JUCE_MODAL_LOOPS_PERMITTED=1        # synchronous menus and alerts
    JUCE_USE_CURL=0                     # no curl dependency
    JUCE_WEB_BROWSER=0                  # no webkit2gtk for now
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_PLUGINHOST_VST3=1              # host VST3 plug-ins (SDK shipped with the modules)
    JUCE_PLUGINHOST_LV2=1)              # host LV2 plug-ins (lilv and friends compiled in)

# URL requests go through libcurl. Only the core module's network code reads
# the switch (no class layout depends on it), so it is turned on for that one
# source and the rest of the library and its users keep JUCE_USE_CURL=0.
find_package(CURL REQUIRED)
get_target_property(_kiv_core_sources juce::juce_core INTERFACE_SOURCES)
foreach(_src IN LISTS _kiv_core_sources)
    if(_src MATCHES "juce_core\\.cpp$")
        set_source_files_properties("${_src}" TARGET_DIRECTORY kiv_juce PROPERTIES
            COMPILE_OPTIONS "-UJUCE_USE_CURL;-DJUCE_USE_CURL=1")
    endif()
endforeach()
target_link_libraries(kiv_juce PUBLIC CURL::libcurl)

# JUCE's Image::clear, which the X11 window peer runs over every area before
# repainting it, sets pixels one at a time; src/jucepatch/imageclear.cpp holds a
# copy that writes whole rows, and every program linking the library reaches it
# in place of JUCE's through the linker's --wrap (JUCE's own calls from inside
# its image code keep the original).
target_sources(kiv_juce PRIVATE "${PROJECT_SOURCE_DIR}/src/jucepatch/imageclear.cpp")
target_link_options(kiv_juce INTERFACE "LINKER:--wrap=_ZN4juce5Image5clearERKNS_9RectangleIiEENS_6ColourE")

# JUCE's runDispatchLoopUntil, which every modal loop runs, sleeps a millisecond
# at a time while nothing is pending; src/jucepatch/dispatchloop.cpp holds one
# that waits in poll() on the event loop's descriptors, put in its place with
# --wrap as above.
target_sources(kiv_juce PRIVATE "${PROJECT_SOURCE_DIR}/src/jucepatch/dispatchloop.cpp")
target_link_options(kiv_juce INTERFACE "LINKER:--wrap=_ZN4juce14MessageManager20runDispatchLoopUntilEi")

# Xlib reads arriving events into its own queue whenever it waits for a reply,
# and JUCE's loop only looks for events when the display's socket is readable:
# src/jucepatch/xqueue.cpp wakes the loop when events wait in that queue. It
# sees JUCE's X11 declarations, so it is compiled with the X headers on.
target_sources(kiv_juce PRIVATE "${PROJECT_SOURCE_DIR}/src/jucepatch/xqueue.cpp")
set_source_files_properties("${PROJECT_SOURCE_DIR}/src/jucepatch/xqueue.cpp" TARGET_DIRECTORY kiv_juce
    PROPERTIES COMPILE_DEFINITIONS "JUCE_GUI_BASICS_INCLUDE_XHEADERS=1")

# JUCE reads a window's state properties (WM_STATE, _NET_WM_STATE,
# _NET_WM_USER_TIME) from the X server, a round trip each time, whenever it
# asks whether its window is minimised or showing, raises it or gives it the
# focus. src/jucepatch/xprops.cpp replaces JUCE's table entry for
# XGetWindowProperty with one that keeps those answers for JUCE's own windows
# until a PropertyNotify or DestroyNotify arriving for them (or JUCE's own
# change of the property) makes them stale, and keeps the input focus it reads
# until a focus event reaches one of its windows or it sets the focus. It also
# keeps the map state of JUCE's top-level windows (told by their map, unmap and
# reparent events), which answers JUCE's attribute reads before a focus grab,
# and knows at once a focus JUCE sets on a window known viewable.
# Compiled with the X headers on.
target_sources(kiv_juce PRIVATE "${PROJECT_SOURCE_DIR}/src/jucepatch/xprops.cpp")
set_source_files_properties("${PROJECT_SOURCE_DIR}/src/jucepatch/xprops.cpp" TARGET_DIRECTORY kiv_juce
    PROPERTIES COMPILE_DEFINITIONS "JUCE_GUI_BASICS_INCLUDE_XHEADERS=1")

# JUCE closes the popup menu blocking a window with a title bar on every
# ConfigureNotify of that window, taking it for a title-bar drag; a window
# manager's notice of a raise or activation that repeats the window's last
# geometry closed a menu just opened. src/jucepatch/xconfigure.cpp drops such
# repeated notices as Xlib reads them. Compiled with the X headers on.
target_sources(kiv_juce PRIVATE "${PROJECT_SOURCE_DIR}/src/jucepatch/xconfigure.cpp")
set_source_files_properties("${PROJECT_SOURCE_DIR}/src/jucepatch/xconfigure.cpp" TARGET_DIRECTORY kiv_juce
    PROPERTIES COMPILE_DEFINITIONS "JUCE_GUI_BASICS_INCLUDE_XHEADERS=1")

# Warnings in JUCE's own sources are not ours to fix.
target_compile_options(kiv_juce PRIVATE -w)
kiv_use_shared_ccache(kiv_juce)

# Re-export the full, transitive module configuration to users. The include
# folders are SYSTEM so warnings in JUCE headers stay out of our builds.
target_compile_definitions(kiv_juce INTERFACE
    $<TARGET_PROPERTY:kiv_juce,COMPILE_DEFINITIONS>)
target_include_directories(kiv_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:kiv_juce,INCLUDE_DIRECTORIES>)

# The UI library's headers are most of what a UI-level source compiles (tens of
# thousands of lines each time). They are precompiled once, in kiv_ui_pch, and
# every UI-level target reuses that one header: the UI subsystems, the program,
# UI tests, their programs and support, UI benchmarks and fuzz targets. A
# precompiled header only fits sources compiled with the same code-generation
# flags, so executables are compiled position-independent the way libraries
# are (-fPIC, see KivCompiler.cmake) and share it too.
set(_kiv_ui_pch_source "${CMAKE_CURRENT_BINARY_DIR}/kiv_ui_pch.cpp")
if(NOT EXISTS "${_kiv_ui_pch_source}")
    file(WRITE "${_kiv_ui_pch_source}" "// Compiles the UI library's precompiled header; nothing else.\n")
endif()
add_library(kiv_ui_pch OBJECT "${_kiv_ui_pch_source}")
target_link_libraries(kiv_ui_pch PRIVATE kiv_core kiv_juce)
kiv_warnings(kiv_ui_pch)
target_precompile_headers(kiv_ui_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<juce_gui_extra/juce_gui_extra.h$<ANGLE-R>>")

# kiv_use_ui_pch(<target>): <target> compiles with the shared precompiled header.
function(kiv_use_ui_pch target)
    target_precompile_headers(${target} REUSE_FROM kiv_ui_pch)
endfunction()
