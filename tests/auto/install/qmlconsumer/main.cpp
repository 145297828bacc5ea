// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// qmlconsumer <import dir>: loads a document that imports QtTarvel from <import dir>.
#include <QtCore/QCoreApplication>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlListReference>

#include <cstdio>
#include <memory>

// Builds a small QML document in memory and exits with 0 if its channel lists exactly one
// registered object, 1 if loading or that check fails, and 2 on wrong usage.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::printf("usage: qmlconsumer <import dir>\n");
        return 2;
    }
    QQmlEngine engine;
    // Has to come before setData(), which resolves the imports.
    engine.addImportPath(QString::fromLocal8Bit(argv[1]));
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.15\n"
                      "import QtTarvel 1.0\n"
                      "QtObject {\n"
                      "    property QtObject counter: QtObject { Tarvel.id: \"counter\" }\n"
                      "    property QtObject channel: Tarvel { registeredObjects: [counter] }\n"
                      "}\n",
        QUrl(QStringLiteral("qrc:/consumer.qml")));
    // Null when the document has errors, for example an import that is not found. Declared after
    // the engine, so the root object is destroyed before it.
    std::unique_ptr<QObject> root(component.create());
    if (!root) {
        std::printf("qml consumer: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QObject *channel = root->property("channel").value<QObject *>();
    // The null test guards the list lookup, so a missing channel is reported like an empty one.
    const bool registered = channel && QQmlListReference(channel, "registeredObjects").count() == 1;
    std::printf("qml consumer: %s\n", registered ? "ok" : "the channel holds no object");
    return registered ? 0 : 1;
}
