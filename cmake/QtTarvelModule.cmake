# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only

# qttarvel_add_module(<name>
#     DESCRIPTION <one line for pkg-config>
#     SOURCES <files...>
#     PUBLIC_HEADERS <files...>          installed as <includedir>/Qt<name>/
#     PRIVATE_HEADERS <files...>         installed as <includedir>/Qt<name>/private/
#     FORWARDING_HEADERS <Class:header.h>...
#     PUBLIC_API_CLASSES <classes...>    exported under the Qt_<major> version node
#     PRIVATE_API_CLASSES <classes...>   exported under Qt_<major>_PRIVATE_API
#     PRIVATE_API_SYMBOLS <symbols...>   single demangled symbols under Qt_<major>_PRIVATE_API
#     PUBLIC_LIBRARIES <targets...>      PRIVATE_LIBRARIES <targets...>
#     PRIVATE_MODULE_LIBRARIES <targets...>  what the <name>Private target brings along
#     QT_DEPENDS <Qt modules...>         Qt modules a consumer needs, e.g. Core Qml
#     MODULE_DEPENDS <modules...>        modules of this project a consumer needs
#     INCLUDE_DIRECTORIES <dirs...>)     where the module's own sources find each other
#
# Builds the library lib<Qt><major><name>.so.<major> (lib<Qt><major><name>.a when
# BUILD_SHARED_LIBS is off, with QTTARVEL_STATIC defined for it and its users) as target <name>, aliased
# Qt<major>::<name> and Qt::<name>; with private headers also the interface target
# <name>Private (Qt<major>::<name>Private, Qt::<name>Private). Installs the library,
# its headers, a CMake package Qt<major><name>, a pkg-config file and a qmake module file.
# Code in this tree sees only what an installed consumer sees: the private headers come
# with <name>Private alone.
function(qttarvel_add_module name)
    cmake_parse_arguments(PARSE_ARGV 1 arg ""
        "DESCRIPTION"
        "SOURCES;PUBLIC_HEADERS;PRIVATE_HEADERS;FORWARDING_HEADERS;PUBLIC_API_CLASSES;PRIVATE_API_CLASSES;PRIVATE_API_SYMBOLS;PUBLIC_LIBRARIES;PRIVATE_LIBRARIES;PRIVATE_MODULE_LIBRARIES;QT_DEPENDS;MODULE_DEPENDS;INCLUDE_DIRECTORIES")
    set(major ${QT_VERSION_MAJOR})
    set(package Qt${major}${name})
    set(include_name Qt${name})
    string(TOUPPER "${name}" upper)
    string(TOLOWER "${name}" qmake_name)
    set(generated_includes "${CMAKE_BINARY_DIR}/include")
    set(public_includes "${generated_includes}/${include_name}")
    set(private_includes "${public_includes}/private")

    # Headers under the names they have once installed: forwarding files for the build tree.
    set(installed_public_headers)
    set(public_header_names)
    foreach(header IN LISTS arg_PUBLIC_HEADERS)
        get_filename_component(header_name "${header}" NAME)
        get_filename_component(header_path "${header}" ABSOLUTE)
        file(GENERATE OUTPUT "${public_includes}/${header_name}"
             CONTENT "#include \"${header_path}\"\n")
        list(APPEND installed_public_headers "${header_path}")
        list(APPEND public_header_names "${header_name}")
    endforeach()
    foreach(pair IN LISTS arg_FORWARDING_HEADERS)
        string(REPLACE ":" ";" pair "${pair}")
        list(GET pair 0 forwarding_name)
        list(GET pair 1 target_header)
        if(NOT target_header IN_LIST public_header_names)
            message(FATAL_ERROR "Forwarding header ${forwarding_name} names ${target_header}, which is not a public header of ${name}")
        endif()
        set(out "${CMAKE_CURRENT_BINARY_DIR}/forwarding/${forwarding_name}")
        file(GENERATE OUTPUT "${out}" CONTENT "#include \"${target_header}\"\n")
        file(GENERATE OUTPUT "${public_includes}/${forwarding_name}"
             CONTENT "#include \"${target_header}\"\n")
        list(APPEND installed_public_headers "${out}")
    endforeach()
    set(installed_private_headers)
    foreach(header IN LISTS arg_PRIVATE_HEADERS)
        get_filename_component(header_name "${header}" NAME)
        get_filename_component(header_path "${header}" ABSOLUTE)
        file(GENERATE OUTPUT "${private_includes}/${header_name}"
             CONTENT "#include \"${header_path}\"\n")
        list(APPEND installed_private_headers "${header_path}")
    endforeach()

    add_library(${name} ${arg_SOURCES} ${arg_PUBLIC_HEADERS} ${arg_PRIVATE_HEADERS})
    add_library(Qt${major}::${name} ALIAS ${name})
    add_library(Qt::${name} ALIAS ${name})
    set_target_properties(${name} PROPERTIES
        OUTPUT_NAME ${package}
        EXPORT_NAME ${name}
        VERSION ${QTTARVEL_MODULE_VERSION}
        SOVERSION ${major}
    )
    target_compile_definitions(${name} PRIVATE QT_BUILD_${upper}_LIB INTERFACE QT_${upper}_LIB)
    get_target_property(library_type ${name} TYPE)
    set(static_define "")
    if(library_type STREQUAL "STATIC_LIBRARY")
        set(static_define QTTARVEL_STATIC)
        target_compile_definitions(${name} PUBLIC ${static_define})
        # The QML plugin, a shared object, links the library into itself.
        set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    target_link_libraries(${name} PUBLIC ${arg_PUBLIC_LIBRARIES} PRIVATE ${arg_PRIVATE_LIBRARIES})
    target_include_directories(${name}
        PUBLIC
            "$<BUILD_INTERFACE:${generated_includes}>"
            "$<BUILD_INTERFACE:${public_includes}>"
            "$<INSTALL_INTERFACE:${QTTARVEL_INSTALL_INCLUDEDIR}>"
            "$<INSTALL_INTERFACE:${QTTARVEL_INSTALL_INCLUDEDIR}/${include_name}>"
        PRIVATE
            ${arg_INCLUDE_DIRECTORIES}
    )

    set(exported_targets ${name})
    if(arg_PRIVATE_HEADERS)
        # Private API for tests and sibling modules, without a compatibility promise.
        add_library(${name}Private INTERFACE)
        add_library(Qt${major}::${name}Private ALIAS ${name}Private)
        add_library(Qt::${name}Private ALIAS ${name}Private)
        set_target_properties(${name}Private PROPERTIES EXPORT_NAME ${name}Private)
        target_link_libraries(${name}Private INTERFACE ${name} ${arg_PRIVATE_MODULE_LIBRARIES})
        target_include_directories(${name}Private INTERFACE
            "$<BUILD_INTERFACE:${private_includes}>"
            "$<INSTALL_INTERFACE:${QTTARVEL_INSTALL_INCLUDEDIR}/${include_name}/private>"
        )
        list(APPEND exported_targets ${name}Private)
    endif()

    _qttarvel_version_script(${name} ${major})

    # Install
    install(TARGETS ${exported_targets} EXPORT ${package}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${QTTARVEL_INSTALL_INCLUDEDIR}
    )
    install(FILES ${installed_public_headers} DESTINATION "${QTTARVEL_INSTALL_INCLUDEDIR}/${include_name}")
    if(installed_private_headers)
        install(FILES ${installed_private_headers}
                DESTINATION "${QTTARVEL_INSTALL_INCLUDEDIR}/${include_name}/private")
    endif()

    _qttarvel_package_files()
endfunction()

# Symbol versions as Qt's own modules have them: the public classes under Qt_<major>, the
# private ones under Qt_<major>_PRIVATE_API, nothing else exported.
function(_qttarvel_class_patterns out)
    set(patterns "")
    foreach(class IN LISTS ARGN)
        string(APPEND patterns "        ${class}::*;\n")
        foreach(kind "vtable for" "typeinfo for" "typeinfo name for")
            string(APPEND patterns "        \"${kind} ${class}\";\n")
        endforeach()
    endforeach()
    set(${out} "${patterns}" PARENT_SCOPE)
endfunction()

function(_qttarvel_version_script name major)
    _qttarvel_class_patterns(public_patterns ${arg_PUBLIC_API_CLASSES})
    _qttarvel_class_patterns(private_patterns ${arg_PRIVATE_API_CLASSES})
    foreach(symbol IN LISTS arg_PRIVATE_API_SYMBOLS)
        string(APPEND private_patterns "        \"${symbol}\";\n")
    endforeach()
    set(script "")
    if(private_patterns)
        string(APPEND script "Qt_${major}_PRIVATE_API {\n    extern \"C++\" {\n${private_patterns}    };\n};\n\n")
    endif()
    string(APPEND script "Qt_${major} {\n    global:\n    extern \"C++\" {\n${public_patterns}    };\n    local: *;\n};\n")
    set(script_file "${CMAKE_CURRENT_BINARY_DIR}/Qt${major}${name}.version")
    file(WRITE "${script_file}.in" "${script}")
    configure_file("${script_file}.in" "${script_file}" COPYONLY)
    if(QTTARVEL_LINKER_HAS_VERSION_SCRIPT)
        target_link_options(${name} PRIVATE "LINKER:--version-script=${script_file}")
        set_target_properties(${name} PROPERTIES LINK_DEPENDS "${script_file}")
    endif()
    if(QTTARVEL_LINKER_HAS_NO_UNDEFINED)
        target_link_options(${name} PRIVATE "LINKER:--no-undefined")
    endif()
endfunction()

# The path that leads from <prefix>/<from> back to <prefix>.
function(_qttarvel_path_to_prefix out from)
    file(RELATIVE_PATH path "/qttarvel-prefix/${from}" "/qttarvel-prefix")
    string(REGEX REPLACE "/$" "" path "${path}")
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

# CMake package, pkg-config file and qmake module file of the module being added; uses the
# variables of qttarvel_add_module.
macro(_qttarvel_package_files)
    set(cmake_install_dir "${QTTARVEL_INSTALL_CMAKEDIR}/${package}")
    set(QTTARVEL_PACKAGE "${package}")
    set(QTTARVEL_PACKAGE_DEPENDENCIES "")
    foreach(module IN LISTS arg_MODULE_DEPENDS)
        # Of the same installation, which is installed beside this package.
        string(APPEND QTTARVEL_PACKAGE_DEPENDENCIES
            "find_dependency(Qt${major}${module} ${QTTARVEL_MODULE_VERSION} EXACT PATHS \"\${CMAKE_CURRENT_LIST_DIR}/..\" NO_DEFAULT_PATH)\n")
    endforeach()
    foreach(module IN LISTS arg_QT_DEPENDS)
        string(APPEND QTTARVEL_PACKAGE_DEPENDENCIES
            "find_dependency(Qt${major}${module} ${Qt${major}${module}_VERSION_MAJOR}.${Qt${major}${module}_VERSION_MINOR})\n")
    endforeach()
    set(QTTARVEL_PACKAGE_TARGETS ${exported_targets})
    configure_package_config_file(
        "${PROJECT_SOURCE_DIR}/cmake/QtTarvelModuleConfig.cmake.in"
        "${CMAKE_CURRENT_BINARY_DIR}/${package}Config.cmake"
        INSTALL_DESTINATION "${cmake_install_dir}"
        PATH_VARS QTTARVEL_INSTALL_QMLDIR
    )
    write_basic_package_version_file(
        "${CMAKE_CURRENT_BINARY_DIR}/${package}ConfigVersion.cmake"
        VERSION ${QTTARVEL_MODULE_VERSION}
        COMPATIBILITY SameMajorVersion
    )
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${package}Config.cmake"
                  "${CMAKE_CURRENT_BINARY_DIR}/${package}ConfigVersion.cmake"
            DESTINATION "${cmake_install_dir}")
    install(EXPORT ${package}Targets NAMESPACE Qt${major}:: DESTINATION "${cmake_install_dir}")

    # pkg-config: every path relative to the file itself, so any prefix and libdir work.
    set(pkgconfig_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
    _qttarvel_path_to_prefix(pc_prefix "${pkgconfig_dir}")
    set(pc_requires "")
    foreach(module IN LISTS arg_MODULE_DEPENDS)
        string(APPEND pc_requires " Qt${major}${module}")
    endforeach()
    foreach(module IN LISTS arg_QT_DEPENDS)
        string(APPEND pc_requires " Qt${major}${module}")
    endforeach()
    string(STRIP "${pc_requires}" pc_requires)
    set(pc_static_define "")
    if(static_define)
        set(pc_static_define " -D${static_define}")
    endif()
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${package}.pc.in"
"prefix=\${pcfiledir}/${pc_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${QTTARVEL_INSTALL_INCLUDEDIR}

Name: Qt${major} ${name}
Description: ${arg_DESCRIPTION}
Version: ${QTTARVEL_MODULE_VERSION}
Requires: ${pc_requires}
Libs: -L\${libdir} -l${package}
Cflags: -DQT_${upper}_LIB${pc_static_define} -I\${includedir}/${include_name} -I\${includedir}
")
    configure_file("${CMAKE_CURRENT_BINARY_DIR}/${package}.pc.in" "${CMAKE_CURRENT_BINARY_DIR}/${package}.pc" COPYONLY)
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${package}.pc" DESTINATION "${pkgconfig_dir}")

    # qmake module file: paths relative to the file ($$PWD), so the prefix can move.
    set(pri_dir "${QTTARVEL_INSTALL_MKSPECSDIR}/modules")
    _qttarvel_path_to_prefix(pri_prefix "${pri_dir}")
    set(pri_depends "")
    foreach(module IN LISTS arg_QT_DEPENDS arg_MODULE_DEPENDS)
        string(TOLOWER "${module}" module)
        string(APPEND pri_depends " ${module}")
    endforeach()
    string(STRIP "${pri_depends}" pri_depends)
    set(pri_prefix "$$PWD/${pri_prefix}")
    set(pri_module_config "")
    set(pri_static_define "")
    if(static_define)
        set(pri_module_config " staticlib")
        set(pri_static_define " ${static_define}")
    endif()
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/qt_lib_${qmake_name}.pri.in"
"QT.${qmake_name}.VERSION = ${QTTARVEL_MODULE_VERSION}
QT.${qmake_name}.name = ${include_name}
QT.${qmake_name}.module = ${package}
QT.${qmake_name}.libs = $$clean_path(${pri_prefix}/${CMAKE_INSTALL_LIBDIR})
QT.${qmake_name}.includes = $$clean_path(${pri_prefix}/${QTTARVEL_INSTALL_INCLUDEDIR}) $$clean_path(${pri_prefix}/${QTTARVEL_INSTALL_INCLUDEDIR}/${include_name})
QT.${qmake_name}.frameworks =
QT.${qmake_name}.bins = $$clean_path(${pri_prefix}/${CMAKE_INSTALL_BINDIR})
QT.${qmake_name}.depends = ${pri_depends}
QT.${qmake_name}.uses =
QT.${qmake_name}.module_config = v2${pri_module_config}
QT.${qmake_name}.DEFINES = QT_${upper}_LIB${pri_static_define}
QT.${qmake_name}.enabled_features =
QT.${qmake_name}.disabled_features =
QT_CONFIG +=
QT_MODULES += ${qmake_name}
")
    configure_file("${CMAKE_CURRENT_BINARY_DIR}/qt_lib_${qmake_name}.pri.in"
                   "${CMAKE_CURRENT_BINARY_DIR}/qt_lib_${qmake_name}.pri" COPYONLY)
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/qt_lib_${qmake_name}.pri" DESTINATION "${pri_dir}")
endmacro()
