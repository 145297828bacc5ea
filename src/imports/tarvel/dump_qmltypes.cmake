# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

# cmake -DQMLPLUGINDUMP=<tool> -DIMPORT_DIR=<dir> (-DOUTPUT=<file> | -DCOMPARE_WITH=<file>) -P dump_qmltypes.cmake
# Dumps the type information of the QtTarvel module found in IMPORT_DIR; writes it to OUTPUT,
# or fails when it differs from COMPARE_WITH.
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=minimal
            "${QMLPLUGINDUMP}" -nonrelocatable -noforceqtquick QtTarvel 1.0 "${IMPORT_DIR}"
    RESULT_VARIABLE result OUTPUT_VARIABLE types ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "qmlplugindump failed (${result}): ${errors}")
endif()
# The tool names its own command line, build paths included; keep only what does not move.
string(REGEX REPLACE "// '[^\n]*qmlplugindump[^\n]*'\n" "// 'qmlplugindump -nonrelocatable -noforceqtquick QtTarvel 1.0'\n"
       types "${types}")
if(DEFINED OUTPUT)
    file(WRITE "${OUTPUT}" "${types}")
elseif(DEFINED COMPARE_WITH)
    file(READ "${COMPARE_WITH}" committed)
    if(NOT committed STREQUAL types)
        file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/plugins.qmltypes.new" "${types}")
        message(FATAL_ERROR "${COMPARE_WITH} is stale: qmlplugindump says what ${CMAKE_CURRENT_BINARY_DIR}/plugins.qmltypes.new holds;"
                            " build the target update_qmltypes to write it anew")
    endif()
endif()
