# Script mode (cmake -P): the folder tree under src/ is the architecture, and a
# room includes only the rooms below it. The ground floors are checked here:
# the platform layer (src/os/) includes only itself, and the kernel
# (src/kernel/) only itself and the platform layer; both may include the
# exported C API (include/kiv/). A higher room reaches down; the kernel
# reaches up only through the seams that a higher room installs.
#
#   cmake -DKIV_SOURCE_DIR=<tree> [-DKIV_STAMP=<file>] -P cmake/KivLayerCheck.cmake
#
# Fails with every offending file and line; writes the stamp when clean.
if(NOT KIV_SOURCE_DIR)
    message(FATAL_ERROR "KivLayerCheck: KIV_SOURCE_DIR is not set")
endif()

# room | the rooms its files may include (besides kiv/, the exported API)
set(rooms "kernel|kernel,os" "os|os")
set(found "")
foreach(row IN LISTS rooms)
    string(REPLACE "|" ";" parts "${row}")
    list(GET parts 0 room)
    list(GET parts 1 allowed)
    string(REPLACE "," ";" allowed "${allowed}")
    list(APPEND allowed kiv)
    file(GLOB_RECURSE sources
        "${KIV_SOURCE_DIR}/src/${room}/*.cpp" "${KIV_SOURCE_DIR}/src/${room}/*.h"
        "${KIV_SOURCE_DIR}/src/${room}/*.c")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" target "${line}")
            list(FIND allowed "${target}" at)
            if(at EQUAL -1)
                file(RELATIVE_PATH rel "${KIV_SOURCE_DIR}" "${source}")
                string(STRIP "${line}" line)
                string(APPEND found "\n  ${rel}: ${line}")
            endif()
        endforeach()
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "A file of a lower room includes a higher room (see docs/DESIGN.md, \"Layers\"):${found}")
endif()
if(KIV_STAMP)
    file(WRITE "${KIV_STAMP}" "")
endif()
