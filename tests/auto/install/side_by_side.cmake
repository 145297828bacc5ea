# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

# cmake -DBUILD_DIRS="<tree>;<tree>" -DWORK_DIR=<dir> -P side_by_side.cmake
# Installs build trees of different Qt majors into one prefix: no file may belong to two.
file(REMOVE_RECURSE "${WORK_DIR}")
set(owners)
foreach(build IN LISTS BUILD_DIRS)
    execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build}" --prefix "${WORK_DIR}/prefix"
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Cannot install ${build}: ${errors}")
    endif()
    file(STRINGS "${build}/install_manifest.txt" installed)
    foreach(path IN LISTS installed)
        string(MAKE_C_IDENTIFIER "${path}" key)
        if(DEFINED owner_${key})
            message(FATAL_ERROR "${path} is installed by ${owner_${key}} and by ${build}")
        endif()
        set(owner_${key} "${build}")
    endforeach()
    list(LENGTH installed count)
    message(STATUS "${build}: ${count} files, none shared")
endforeach()
