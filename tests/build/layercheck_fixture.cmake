# Runs the layer check on a small tree of its own: clean, it passes; once a
# kernel file includes a dictionary header of the data layer, or a platform
# file includes the kernel, it fails and names the file.
#   cmake -DKIV_CHECK_SCRIPT=<KivLayerCheck.cmake> -DKIV_WORK_DIR=<folder> -P layercheck_fixture.cmake
file(REMOVE_RECURSE "${KIV_WORK_DIR}")
file(WRITE "${KIV_WORK_DIR}/src/kernel/object.cpp" "#include \"kernel/kernel.h\"\n#include \"os/os.h\"\n#include \"kiv/object.h\"\n#include <vector>\n")
file(WRITE "${KIV_WORK_DIR}/src/os/file.cpp" "#include \"os/os.h\"\n#include \"kiv/types.h\"\n")

function(run_check expect_ok label)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DKIV_SOURCE_DIR=${KIV_WORK_DIR}" -P "${KIV_CHECK_SCRIPT}"
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(expect_ok AND NOT rc EQUAL 0)
        message(FATAL_ERROR "${label}: the check refused a clean tree:\n${err}")
    elseif(NOT expect_ok AND rc EQUAL 0)
        message(FATAL_ERROR "${label}: the check passed a tree that breaks the layers")
    elseif(NOT expect_ok AND NOT err MATCHES "${ARGV2}")
        message(FATAL_ERROR "${label}: the refusal does not name ${ARGV2}:\n${err}")
    endif()
endfunction()

run_check(TRUE "clean tree")
file(APPEND "${KIV_WORK_DIR}/src/kernel/object.cpp" "#include \"data/dictionary.h\"\n")
run_check(FALSE "kernel including data" "src/kernel/object.cpp: #include \"data/dictionary.h\"")
file(WRITE "${KIV_WORK_DIR}/src/kernel/object.cpp" "#include \"kernel/kernel.h\"\n")
file(APPEND "${KIV_WORK_DIR}/src/os/file.cpp" "  #  include \"kernel/kernel.h\"\n")
run_check(FALSE "platform including the kernel" "src/os/file.cpp")
file(REMOVE_RECURSE "${KIV_WORK_DIR}")
