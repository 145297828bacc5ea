# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

# qttarvel_write_version_header(<output file> <major.minor.patch>)
# Writes qttarvelversion.h, the version macros of the core library, for that version.
set(QTTARVEL_VERSION_HEADER_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/../src/tarvel/qttarvelversion.h.in")
function(qttarvel_write_version_header output version)
    if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        message(FATAL_ERROR "The version '${version}' is not major.minor.patch")
    endif()
    set(QTTARVEL_VERSION_STR "${version}")
    set(QTTARVEL_VERSION_MAJOR ${CMAKE_MATCH_1})
    set(QTTARVEL_VERSION_MINOR ${CMAKE_MATCH_2})
    set(QTTARVEL_VERSION_PATCH ${CMAKE_MATCH_3})
    foreach(part MAJOR MINOR PATCH)
        if(QTTARVEL_VERSION_${part} GREATER 255)
            message(FATAL_ERROR "The version '${version}' does not fit one byte per part")
        endif()
    endforeach()
    math(EXPR QTTARVEL_VERSION_HEX
         "(${QTTARVEL_VERSION_MAJOR} << 16) | (${QTTARVEL_VERSION_MINOR} << 8) | ${QTTARVEL_VERSION_PATCH}"
         OUTPUT_FORMAT HEXADECIMAL)
    # 0x50f00 as 0x050F00, the form Qt's own version headers have.
    string(SUBSTRING "${QTTARVEL_VERSION_HEX}" 2 -1 digits)
    string(TOUPPER "${digits}" digits)
    string(LENGTH "${digits}" length)
    while(length LESS 6)
        string(PREPEND digits "0")
        math(EXPR length "${length} + 1")
    endwhile()
    set(QTTARVEL_VERSION_HEX "0x${digits}")
    configure_file("${QTTARVEL_VERSION_HEADER_TEMPLATE}" "${output}" @ONLY)
endfunction()
