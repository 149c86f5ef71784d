# One static library per subsystem folder under src/ (kiv_<folder>), made only
# when the folder holds sources. Subsystems call each other in cycles, so each
# tier is linked as one group the linker rescans:
#   kiv_core  every kernel-level library (no UI library), with the system deps
#   kiv_ui    every UI-level library, then kiv_core and kiv_juce
# Anything that links the runtime links kiv_core or kiv_ui, never kiv_<folder>
# directly (with whole-archive linking, a library named both in and outside
# its group would be linked twice).

# kiv_add_subsystems(<KERNEL|UI> <folder>...)
# Sets KIV_<tier>_LIBRARIES in the caller to the libraries made.
function(kiv_add_subsystems tier)
    set(libraries)
    foreach(folder IN LISTS ARGN)
        file(GLOB sources CONFIGURE_DEPENDS
            "${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp"
            "${PROJECT_SOURCE_DIR}/src/${folder}/*.c"
            # One level of subfolders joins its folder's library (e.g. objects/outside).
            "${PROJECT_SOURCE_DIR}/src/${folder}/*/*.cpp")
        # The program's entry point belongs to the executable, not the library.
        list(FILTER sources EXCLUDE REGEX "/src/app/main\\.cpp$")
        # So does the plug-in scan's helper program.
        list(FILTER sources EXCLUDE REGEX "/src/app/pluginscan_main\\.cpp$")
        # A subfolder named as a subsystem of its own (os/zip) is its own library.
        foreach(other IN LISTS KIV_KERNEL_SUBSYSTEMS KIV_UI_SUBSYSTEMS)
            if(other MATCHES "^${folder}/")
                list(FILTER sources EXCLUDE REGEX "/src/${other}/")
            endif()
        endforeach()
        if(NOT sources)
            continue()
        endif()
        string(REPLACE "/" "_" lib "kiv_${folder}")
        add_library(${lib} STATIC ${sources})
        target_include_directories(${lib}
            PUBLIC "${PROJECT_SOURCE_DIR}/include"
            PRIVATE "${PROJECT_SOURCE_DIR}/src")
        kiv_warnings(${lib})
        if(tier STREQUAL "KERNEL")
            target_link_libraries(${lib} PUBLIC kiv_system_deps)
        else()
            target_link_libraries(${lib} PUBLIC kiv_core kiv_juce)
            kiv_use_ui_pch(${lib})
        endif()
        list(APPEND libraries ${lib})
    endforeach()

    if(tier STREQUAL "KERNEL")
        set(group kiv_core)
    else()
        set(group kiv_ui)
    endif()
    add_library(${group} INTERFACE)
    target_include_directories(${group} INTERFACE "${PROJECT_SOURCE_DIR}/include")
    if(libraries)
        list(JOIN libraries "," joined)
        target_link_libraries(${group} INTERFACE "$<LINK_GROUP:RESCAN,${joined}>")
    endif()
    if(tier STREQUAL "KERNEL")
        target_link_libraries(${group} INTERFACE kiv_system_deps)
    else()
        target_link_libraries(${group} INTERFACE kiv_core kiv_juce)
    endif()

    message(STATUS "Kiv: ${tier} libraries: ${libraries}")
    set(KIV_${tier}_LIBRARIES ${libraries} PARENT_SCOPE)
endfunction()

# kiv_link_runtime(<target> [UI])
# Links <target> against the runtime the way the program is linked: every
# object of every subsystem library is kept (whole archive) and the symbols
# are exported, so plug-in libraries loaded with dlopen resolve the whole API
# from the executable. Tests and benchmarks use the same link as the program.
function(kiv_link_runtime target)
    cmake_parse_arguments(ARG "UI" "" "" ${ARGN})
    set(libraries ${KIV_KERNEL_LIBRARIES})
    if(ARG_UI)
        target_link_libraries(${target} PRIVATE kiv_ui)
        list(APPEND libraries ${KIV_UI_LIBRARIES})
    else()
        target_link_libraries(${target} PRIVATE kiv_core)
    endif()
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
    foreach(lib IN LISTS libraries)
        set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_${lib} WHOLE_ARCHIVE)
    endforeach()
endfunction()
