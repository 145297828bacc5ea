# SPDX-FileCopyrightText: 2026 The QtTarvel Authors
# SPDX-License-Identifier: LGPL-3.0-only
# Writes the qmake module file at install time, when the prefix is known.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(WRITE "${prefix}/mkspecs/modules/qt_lib_tarvel.pri"
"QT.tarvel.VERSION = @PROJECT_VERSION@
QT.tarvel.name = QtTarvel
QT.tarvel.module = Qt5Tarvel
QT.tarvel.libs = ${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_LIBDIR@
QT.tarvel.includes = ${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_INCLUDEDIR@ ${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_INCLUDEDIR@/QtTarvel
QT.tarvel.frameworks =
QT.tarvel.bins = ${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@
QT.tarvel.depends = core qml
QT.tarvel.uses =
QT.tarvel.module_config = v2
QT.tarvel.DEFINES = QT_TARVEL_LIB
QT.tarvel.enabled_features =
QT.tarvel.disabled_features =
QT_CONFIG +=
QT_MODULES += tarvel
")
