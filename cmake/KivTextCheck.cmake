# Script mode (cmake -P): refuses direct conversions of UTF-8 text into the UI
# library's strings. juce::String::fromUTF8 measures and copies its bytes as
# well-formed UTF-8 and reads past them otherwise; text from outside the
# program (file names, messages, sockets, plug-ins, pages) becomes a string
# only through kiv::utf8_string (src/os/utf8string.h), which checks it.
#
#   cmake -DKIV_SOURCE_DIR=<tree> [-DKIV_STAMP=<file>] -P cmake/KivTextCheck.cmake
#
# Fails with every offending file and line; writes the stamp when clean.
if(NOT KIV_SOURCE_DIR)
    message(FATAL_ERROR "KivTextCheck: KIV_SOURCE_DIR is not set")
endif()
file(GLOB_RECURSE sources
    "${KIV_SOURCE_DIR}/src/*.cpp" "${KIV_SOURCE_DIR}/src/*.h" "${KIV_SOURCE_DIR}/src/*.c"
    "${KIV_SOURCE_DIR}/src/*.mm")
# The one conversion itself, and the patches to the UI library's own code.
list(FILTER sources EXCLUDE REGEX "/src/os/utf8string\\.h$")
list(FILTER sources EXCLUDE REGEX "/src/jucepatch/")
set(found "")
foreach(source IN LISTS sources)
    file(STRINGS "${source}" hits REGEX "fromUTF8[ \t]*\\(")
    if(hits)
        file(RELATIVE_PATH rel "${KIV_SOURCE_DIR}" "${source}")
        foreach(hit IN LISTS hits)
            string(STRIP "${hit}" hit)
            string(APPEND found "\n  ${rel}: ${hit}")
        endforeach()
    endif()
endforeach()
if(found)
    message(FATAL_ERROR "Direct String::fromUTF8 calls; use kiv::utf8_string (os/utf8string.h):${found}")
endif()
if(KIV_STAMP)
    file(WRITE "${KIV_STAMP}" "")
endif()
