# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Failed (${result}): ${ARGN}\n${output}")
    endif()
    set(last_output "${output}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/consumer-build")
file(REMOVE_RECURSE "${WORK_DIR}")

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(path
        include/QtTarvel/qtarvel.h include/QtTarvel/qtarvelabstracttransport.h
        include/QtTarvel/qttarvelglobal.h include/QtTarvel/QTarvel
        include/QtTarvel/QTarvelAbstractTransport
        include/QtTarvel/private/qtarvel_p.h include/QtTarvel/private/qmetaobjectpublisher_p.h
        include/QtTarvel/private/signalhandler_p.h
        lib/cmake/Qt5Tarvel/Qt5TarvelConfig.cmake lib/cmake/Qt5Tarvel/Qt5TarvelConfigVersion.cmake
        lib/pkgconfig/Qt5Tarvel.pc mkspecs/modules/qt_lib_tarvel.pri)
    if(NOT EXISTS "${prefix}/${path}")
        message(FATAL_ERROR "Not installed: ${path}")
    endif()
endforeach()
file(GLOB libraries "${prefix}/lib/libQt5Tarvel.so.5*")
if(NOT libraries)
    message(FATAL_ERROR "libQt5Tarvel.so.5 not installed")
endif()

set(consumer_options "-DCMAKE_PREFIX_PATH=${prefix}")
if(SANITIZE)
    # A sanitized library needs its runtime in the program too.
    list(APPEND consumer_options "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined"
                                 "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
endif()
run("${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE_DIR}" -B "${consumer_build}" -G "${GENERATOR}"
    ${consumer_options})
run("${CMAKE_COMMAND}" --build "${consumer_build}")
run("${consumer_build}/consumer")
if(NOT last_output MATCHES "consumer: ok")
    message(FATAL_ERROR "Unexpected consumer output: ${last_output}")
endif()
message(STATUS "${last_output}")

# The same program built by qmake through the installed module file.
if(QMAKE AND QMAKE_CONSUMER_DIR)
    find_program(MAKE_PROGRAM NAMES make gmake)
    if(MAKE_PROGRAM)
        set(qmake_build "${WORK_DIR}/qmake-build")
        file(MAKE_DIRECTORY "${qmake_build}")
        set(qmake_options)
        if(SANITIZE)
            list(APPEND qmake_options "QMAKE_CXXFLAGS+=-fsanitize=address,undefined"
                                      "QMAKE_LFLAGS+=-fsanitize=address,undefined")
        endif()
        execute_process(COMMAND "${CMAKE_COMMAND}" -E env "QMAKEPATH=${prefix}"
                                "${QMAKE}" "${QMAKE_CONSUMER_DIR}/consumer.pro" ${qmake_options}
                        WORKING_DIRECTORY "${qmake_build}" RESULT_VARIABLE result
                        OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "qmake failed: ${output}")
        endif()
        run("${MAKE_PROGRAM}" -C "${qmake_build}")
        run("${qmake_build}/consumer")
        if(NOT last_output MATCHES "consumer: ok")
            message(FATAL_ERROR "Unexpected output of the qmake consumer: ${last_output}")
        endif()
    endif()
endif()

# pkg-config resolves the installed package.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig"
                            "${PKG_CONFIG}" --cflags --libs Qt5Tarvel
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0 OR NOT output MATCHES "-lQt5Tarvel")
        message(FATAL_ERROR "pkg-config cannot use the installed package: ${output}")
    endif()
endif()
