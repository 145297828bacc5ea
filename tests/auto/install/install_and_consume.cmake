# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

# See CMakeLists.txt beside this file for what it checks; the arguments come from there.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Failed (${result}): ${ARGN}\n${output}")
    endif()
    set(last_output "${output}" PARENT_SCOPE)
endfunction()
function(expect_output pattern what)
    if(NOT last_output MATCHES "${pattern}")
        message(FATAL_ERROR "Unexpected output of ${what}: ${last_output}")
    endif()
endfunction()

set(M ${QT_VERSION_MAJOR})
set(stage "${WORK_DIR}/stage")
# The prefix as it is staged; everything is used from here, not from where it was configured.
set(prefix "${stage}${PREFIX}")
file(REMOVE_RECURSE "${WORK_DIR}")
run("${CMAKE_COMMAND}" -E env "DESTDIR=${stage}" "${CMAKE_COMMAND}" --install "${BUILD_DIR}")

set(library_suffix .so.${M})
if(STATIC)
    set(library_suffix .a)
endif()
set(expected_files
    ${INCLUDEDIR}/QtTarvel/qtarvel.h ${INCLUDEDIR}/QtTarvel/qtarvelabstracttransport.h
    ${INCLUDEDIR}/QtTarvel/qttarvelglobal.h ${INCLUDEDIR}/QtTarvel/QTarvel
    ${INCLUDEDIR}/QtTarvel/qttarvelversion.h ${INCLUDEDIR}/QtTarvel/QtTarvelVersion
    ${INCLUDEDIR}/QtTarvel/QTarvelAbstractTransport ${INCLUDEDIR}/QtTarvel/QQmlTarvel
    ${INCLUDEDIR}/QtTarvel/QTarvelAbstractTextTransport
    ${INCLUDEDIR}/QtTarvel/private/qtarvel_p.h
    ${INCLUDEDIR}/QtTarvel/private/qmetaobjectpublisher_p.h
    ${LIBDIR}/libQt${M}Tarvel${library_suffix}
    ${LIBDIR}/cmake/Qt${M}Tarvel/Qt${M}TarvelConfig.cmake
    ${LIBDIR}/cmake/Qt${M}Tarvel/Qt${M}TarvelConfigVersion.cmake
    ${LIBDIR}/pkgconfig/Qt${M}Tarvel.pc
    ${DATADIR}/qtarvel.js
    ${MKSPECSDIR}/modules/qt_lib_tarvel.pri
    ${QMLDIR}/QtTarvel/qmldir ${QMLDIR}/QtTarvel/plugins.qmltypes
    ${QMLDIR}/QtTarvel/libdeclarative_tarvel.so)
set(pkgconfig_modules Qt${M}Tarvel)
if(WEBSOCKETS_CONSUMER_DIR)
    list(APPEND expected_files
        ${INCLUDEDIR}/QtTarvelWebSockets/QTarvelWebSocketServer
        ${INCLUDEDIR}/QtTarvelWebSockets/QTarvelWebSocketTransport
        ${LIBDIR}/libQt${M}TarvelWebSockets${library_suffix}
        ${LIBDIR}/cmake/Qt${M}TarvelWebSockets/Qt${M}TarvelWebSocketsConfig.cmake
        ${LIBDIR}/pkgconfig/Qt${M}TarvelWebSockets.pc
        ${MKSPECSDIR}/modules/qt_lib_tarvelwebsockets.pri)
    list(APPEND pkgconfig_modules Qt${M}TarvelWebSockets)
endif()
if(LOCALSOCKET)
    list(APPEND expected_files
        ${INCLUDEDIR}/QtTarvelLocalSocket/QTarvelLocalServer
        ${INCLUDEDIR}/QtTarvelLocalSocket/QTarvelLocalSocketTransport
        ${LIBDIR}/libQt${M}TarvelLocalSocket${library_suffix}
        ${LIBDIR}/cmake/Qt${M}TarvelLocalSocket/Qt${M}TarvelLocalSocketConfig.cmake
        ${LIBDIR}/pkgconfig/Qt${M}TarvelLocalSocket.pc
        ${MKSPECSDIR}/modules/qt_lib_tarvellocalsocket.pri
        ${DATADIR}/node/qtarvel-localsocket.js)
    list(APPEND pkgconfig_modules Qt${M}TarvelLocalSocket)
endif()
if(CLIENT)
    list(APPEND expected_files
        ${INCLUDEDIR}/QtTarvelClient/QTarvelClient
        ${INCLUDEDIR}/QtTarvelClient/QTarvelReplica
        ${INCLUDEDIR}/QtTarvelClient/QTarvelPendingCall
        ${INCLUDEDIR}/QtTarvelClient/QTarvelClientTransport
        ${LIBDIR}/libQt${M}TarvelClient${library_suffix}
        ${LIBDIR}/cmake/Qt${M}TarvelClient/Qt${M}TarvelClientConfig.cmake
        ${LIBDIR}/pkgconfig/Qt${M}TarvelClient.pc
        ${MKSPECSDIR}/modules/qt_lib_tarvelclient.pri
        ${QMLDIR}/QtTarvel/Client/qmldir ${QMLDIR}/QtTarvel/Client/libdeclarative_tarvelclient.so)
    list(APPEND pkgconfig_modules Qt${M}TarvelClient)
endif()
foreach(path IN LISTS expected_files)
    if(NOT EXISTS "${prefix}/${path}")
        message(FATAL_ERROR "Not installed: ${PREFIX}/${path}")
    endif()
endforeach()

set(sanitizer_flags)
if(SANITIZE)
    # A sanitized library needs its runtime in the program too.
    set(sanitizer_flags "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined"
                        "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
endif()
function(build_cmake_consumer source_dir build_name program)
    set(build "${WORK_DIR}/${build_name}")
    run("${CMAKE_COMMAND}" -S "${source_dir}" -B "${build}" -G "${GENERATOR}"
        "-DCMAKE_PREFIX_PATH=${prefix}" "-DQT_VERSION_MAJOR=${M}" ${sanitizer_flags})
    run("${CMAKE_COMMAND}" --build "${build}")
    set(program_path "${build}/${program}" PARENT_SCOPE)
endfunction()

# CMake packages.
build_cmake_consumer("${SOURCE_DIR}/consumer" cmake-consumer consumer)
run("${program_path}")
expect_output("consumer: ok" "the CMake consumer")
if(WEBSOCKETS_CONSUMER_DIR)
    build_cmake_consumer("${WEBSOCKETS_CONSUMER_DIR}" cmake-websocketsconsumer consumer)
    run("${program_path}")
    expect_output("consumer: ok" "the CMake consumer of the WebSockets package")
endif()
if(QUICKSTART_DIR)
    # The README's quick start as a user builds it: its own CMakeLists.txt, in Release.
    # (Its program and page run in tests/docs.) Qt 6 names its packages Qt6.
    set(quickstart "${WORK_DIR}/quickstart-source")
    file(COPY "${QUICKSTART_DIR}/" DESTINATION "${quickstart}")
    file(READ "${quickstart}/CMakeLists.txt" quickstart_project)
    string(REPLACE "Qt5" "Qt${M}" quickstart_project "${quickstart_project}")
    file(WRITE "${quickstart}/CMakeLists.txt" "${quickstart_project}")
    run("${CMAKE_COMMAND}" -S "${quickstart}" -B "${WORK_DIR}/quickstart" -G "${GENERATOR}"
        -DCMAKE_BUILD_TYPE=Release "-DCMAKE_PREFIX_PATH=${prefix}" ${sanitizer_flags})
    run("${CMAKE_COMMAND}" --build "${WORK_DIR}/quickstart")
    if(NOT EXISTS "${WORK_DIR}/quickstart/hello")
        message(FATAL_ERROR "The quick start built no program hello")
    endif()
endif()

# The QML module: the plugin finds the library through its own relative run path.
run(readelf -d "${prefix}/${QMLDIR}/QtTarvel/libdeclarative_tarvel.so")
expect_output("(RUNPATH|RPATH)[^\n]*\\[\\$ORIGIN/" "readelf on the QML plugin")
build_cmake_consumer("${SOURCE_DIR}/qmlconsumer" cmake-qmlconsumer qmlconsumer)
run("${CMAKE_COMMAND}" -E env --unset=QML2_IMPORT_PATH --unset=QML_IMPORT_PATH --unset=LD_LIBRARY_PATH
    "${program_path}" "${prefix}/${QMLDIR}")
expect_output("qml consumer: ok" "the QML consumer")

# qmake, through the installed module files.
find_program(MAKE_PROGRAM NAMES make gmake)
if(QMAKE AND MAKE_PROGRAM)
    set(qmake_options)
    if(SANITIZE)
        set(qmake_options "QMAKE_CXXFLAGS+=-fsanitize=address,undefined"
                          "QMAKE_LFLAGS+=-fsanitize=address,undefined")
    endif()
    set(projects consumer)
    if(WEBSOCKETS_CONSUMER_DIR)
        list(APPEND projects websocketsconsumer)
    endif()
    foreach(project IN LISTS projects)
        set(build "${WORK_DIR}/qmake-${project}")
        file(MAKE_DIRECTORY "${build}")
        execute_process(COMMAND "${CMAKE_COMMAND}" -E env "QMAKEPATH=${prefix}/${MKSPECSDIR}/.."
                                "${QMAKE}" "${SOURCE_DIR}/qmakeconsumer/${project}.pro" ${qmake_options}
                        WORKING_DIRECTORY "${build}" RESULT_VARIABLE result
                        OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "qmake failed for ${project}.pro: ${output}")
        endif()
        run("${MAKE_PROGRAM}" -C "${build}")
        run("${build}/${project}")
        expect_output("consumer: ok" "the qmake project ${project}.pro")
    endforeach()
endif()

# pkg-config resolves every path into the staged prefix, whatever the libdir.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
    foreach(module IN LISTS pkgconfig_modules)
        execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig"
                                "${PKG_CONFIG}" --variable=libdir ${module}
                        RESULT_VARIABLE result OUTPUT_VARIABLE libdir ERROR_VARIABLE libdir
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        get_filename_component(libdir "${libdir}" REALPATH)
        get_filename_component(expected "${prefix}/${LIBDIR}" REALPATH)
        if(NOT result EQUAL 0 OR NOT libdir STREQUAL expected)
            message(FATAL_ERROR "pkg-config puts the libraries of ${module} in '${libdir}', not in ${expected}")
        endif()
        run("${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig"
            "${PKG_CONFIG}" --cflags --libs ${module})
        expect_output("-l${module}" "pkg-config for ${module}")
        string(REGEX MATCHALL "-I[^ \n]+" include_flags "${last_output}")
        foreach(flag IN LISTS include_flags)
            string(SUBSTRING "${flag}" 2 -1 dir)
            if(dir MATCHES "QtTarvel" AND NOT IS_DIRECTORY "${dir}")
                message(FATAL_ERROR "pkg-config for ${module} names a missing include folder: ${dir}")
            endif()
        endforeach()
    endforeach()
endif()
message(STATUS "Installed at ${PREFIX} (libdir ${LIBDIR}) and used from ${prefix}")
