# The audio plug-ins the plug-in host tests and benchmarks load:
#   KivTestPlugin (tests/media/testplugins/KivTestPlugin.cpp) as a VST3 bundle
#   and an LV2 bundle, built with JUCE's own plug-in wrappers;
#   KivCrash.vst3 and KivHang.vst3, modules whose factory crashes or never
#   returns.
# Everything lands in <build>/test-audio-plugins/{VST3,LV2} (JUCE's folder
# names); kiv_use_test_audio_plugins (KivTests.cmake) hands them to a target.

include_guard(GLOBAL)

function(kiv_add_test_audio_plugins)
    if(TARGET kiv_test_audio_plugins)
        return()
    endif()
    set(src "${PROJECT_SOURCE_DIR}/tests/media/testplugins")
    set(out "${CMAKE_BINARY_DIR}/test-audio-plugins")

    # Debian ships the LV2 manifest helper prebuilt: naming it here keeps
    # JUCE from compiling its own copy.
    if(NOT TARGET juce_lv2_helper AND EXISTS "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/juce/juce_lv2_helper")
        add_executable(juce_lv2_helper IMPORTED GLOBAL)
        set_target_properties(juce_lv2_helper PROPERTIES
            IMPORTED_LOCATION "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/juce/juce_lv2_helper")
    endif()

    juce_add_plugin(KivTestPlugin
        PRODUCT_NAME "KivTestPlugin"
        COMPANY_NAME "Kiv"
        COMPANY_WEBSITE "https://kiv.invalid"
        BUNDLE_ID "invalid.kiv.testplugin"
        PLUGIN_MANUFACTURER_CODE Kivt
        PLUGIN_CODE Ktp1
        FORMATS VST3 LV2
        LV2URI "https://kiv.invalid/plugins/KivTestPlugin"
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT TRUE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE
        VST3_CATEGORIES Fx)
    target_sources(KivTestPlugin PRIVATE "${src}/KivTestPlugin.cpp")
    target_compile_definitions(KivTestPlugin PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_PLUGINHOST_VST3=0
        JUCE_PLUGINHOST_LV2=0
        # JUCE 7.0.5 falls back to the product name before it reads the URI it
        # wrote for the plug-in, so the URI is given here as well.
        "JucePlugin_LV2URI=\"https://kiv.invalid/plugins/KivTestPlugin\"")
    # The UI library turns curl on for JUCE's core source in this directory,
    # and that source property reaches the plug-in's copy too.
    target_link_libraries(KivTestPlugin PRIVATE juce::juce_audio_processors PUBLIC CURL::libcurl)
    # JUCE's code, built like third-party code: no warnings, the shared cache.
    target_compile_options(KivTestPlugin PRIVATE -w)
    set_target_properties(KivTestPlugin PROPERTIES
        ARCHIVE_OUTPUT_DIRECTORY "${out}/shared"
        LIBRARY_OUTPUT_DIRECTORY "${out}"
        POSITION_INDEPENDENT_CODE ON)
    foreach(t KivTestPlugin KivTestPlugin_VST3 KivTestPlugin_LV2)
        kiv_use_shared_ccache(${t})
    endforeach()

    foreach(kind Crash Hang)
        set(t kiv_test_vst3_${kind})
        add_library(${t} MODULE "${src}/brokenvst3.c")
        if(kind STREQUAL "Crash")
            target_compile_definitions(${t} PRIVATE KIV_BROKEN_CRASH=1)
        endif()
        set_target_properties(${t} PROPERTIES
            PREFIX "" OUTPUT_NAME "Kiv${kind}" SUFFIX ".so"
            LIBRARY_OUTPUT_DIRECTORY "${out}/VST3/Kiv${kind}.vst3/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux")
    endforeach()

    add_custom_target(kiv_test_audio_plugins)
    add_dependencies(kiv_test_audio_plugins KivTestPlugin_VST3 KivTestPlugin_LV2
        kiv_test_vst3_Crash kiv_test_vst3_Hang)
endfunction()
