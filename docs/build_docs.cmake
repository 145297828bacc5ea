# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

# Runs qdoc and qhelpgenerator for the "docs" target. Any warning fails the build: a
# reference with a broken link or an undocumented parameter is not shipped.

foreach(tool QDOC QHELPGENERATOR)
    if(NOT EXISTS "${${tool}}")
        message(FATAL_ERROR "${${tool}} is missing: install the Debian packages qdoc-qt5 and "
            "qhelpgenerator-qt5 (./run.sh docs does so)")
    endif()
endforeach()

string(REPLACE "." "" version_tag "${QT_VERSION}")
set(ENV{QT_INSTALL_DOCS} "${QT_INSTALL_DOCS}")
set(ENV{QT_VERSION} "${QT_VERSION}")
set(ENV{QT_VER} "${QT_VERSION}")
set(ENV{QT_VERSION_TAG} "${version_tag}")
# Qt's global configuration reads generated sources from here.
set(ENV{BUILDDIR} "${OUTPUT_DIR}")

set(html_dir "${OUTPUT_DIR}/html")
file(REMOVE_RECURSE "${html_dir}")
execute_process(
    COMMAND "${QDOC}" "${CONFIG}" --outputdir "${html_dir}" --indexdir "${QT_INSTALL_DOCS}" ${INCLUDE_ARGUMENTS}
    RESULT_VARIABLE qdoc_result
    OUTPUT_VARIABLE qdoc_output
    ERROR_VARIABLE qdoc_output)
if(qdoc_output)
    message("${qdoc_output}")
endif()
if(NOT qdoc_result EQUAL 0)
    message(FATAL_ERROR "qdoc failed (${qdoc_result})")
endif()
# Qt 5.15's own headers do not all parse cleanly in qdoc's mode (QByteArrayList is declared
# twice); what they report is Qt's business, everything else fails the build.
string(REPLACE ";" "," qdoc_lines "${qdoc_output}")
string(REPLACE "\n" ";" qdoc_lines "${qdoc_lines}")
set(problems)
foreach(line IN LISTS qdoc_lines)
    if(line MATCHES "(warning|error):" AND NOT line MATCHES "^${QT_HEADERS}/")
        list(APPEND problems "${line}")
    endif()
endforeach()
if(problems)
    list(JOIN problems "\n" problems)
    message(FATAL_ERROR "qdoc reported problems; warnings of the documentation are errors:\n${problems}")
endif()

execute_process(
    COMMAND "${QHELPGENERATOR}" "${html_dir}/qttarvel.qhp" -o "${OUTPUT_DIR}/qttarvel.qch"
    RESULT_VARIABLE help_result
    OUTPUT_VARIABLE help_output
    ERROR_VARIABLE help_output)
if(NOT help_result EQUAL 0 OR help_output MATCHES "[Ww]arning|[Ee]rror")
    message("${help_output}")
    message(FATAL_ERROR "qhelpgenerator failed (${help_result})")
endif()
message(STATUS "API reference: ${html_dir}/qttarvel-index.html and ${OUTPUT_DIR}/qttarvel.qch")
