// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The QML document that README.md shows, as written there. The C++ and script snippets
// run as programs in the Node.js suite tests/docs.

#include "recordingtransport.h"

#include <QtTarvel/QQmlTarvel>

#include <QtCore/QScopedPointer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtTest/QtTest>

class tst_Snippets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void qmlDocumentPublishesItsCounter();
};

void tst_Snippets::qmlDocumentPublishesItsCounter()
{
    QQmlEngine engine;
    QQmlComponent component(
        &engine, QUrl::fromLocalFile(QStringLiteral(SNIPPETS_DIR "/qmldocument/counter.qml")));
    QScopedPointer<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));

    // The host hands the channel its transports, as examples/tarvel/qmlhost does.
    QQmlTarvel *channel = root->findChild<QQmlTarvel *>();
    QVERIFY(channel);
    RecordingTransport transport;
    channel->connectTo(&transport);

    const QJsonObject answer = transport.init();
    QCOMPARE(answer.keys(), QStringList {QStringLiteral("counter")});
    bool hasValue = false;
    const QJsonArray properties = answer.value(QStringLiteral("counter"))
                                      .toObject()
                                      .value(QStringLiteral("properties"))
                                      .toArray();
    for (const QJsonValue &property : properties) {
        if (property.toArray().at(1) == QStringLiteral("value"))
            hasValue = property.toArray().at(3) == 0;
    }
    QVERIFY2(hasValue, "the counter's value property is not described with its value 0");
}

QTEST_GUILESS_MAIN(tst_Snippets)
#include "tst_snippets.moc"
