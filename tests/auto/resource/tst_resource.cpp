// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include <QtTarvel/QTarvel>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QResource>
#include <QtTest/QtTest>

// The client script is compiled into the library; nothing here registers it.
class tst_Resource : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void scriptIsStoredWithZlib();
    void treeHoldsOnlyTheScript();
    void contentEqualsTheSourceFile();
};

void tst_Resource::initTestCase()
{
    // Makes sure the library is loaded even if the linker would drop an unused one.
    QTarvel channel;
    Q_UNUSED(channel);
}

void tst_Resource::scriptIsStoredWithZlib()
{
    const QResource resource(QStringLiteral(":/qttarvel/qtarvel.js"));
    QVERIFY(resource.isValid());
    QVERIFY(QFileInfo(resource.absoluteFilePath()).isFile());
    QCOMPARE(resource.compressionAlgorithm(), QResource::ZlibCompression);
    QVERIFY(resource.size() > 0);
    QVERIFY(resource.uncompressedSize() > resource.size());
}

void tst_Resource::treeHoldsOnlyTheScript()
{
    const QDir folder(QStringLiteral(":/qttarvel"));
    QVERIFY(folder.exists());
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System),
        QStringList {QStringLiteral("qtarvel.js")});

    // Qt registers resources of its own under the root; the library adds one folder.
    const QStringList qtOwn {QStringLiteral("qt-project.org")};
    QStringList ours;
    const QStringList rootEntries
        = QDir(QStringLiteral(":/")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QString &entry : rootEntries) {
        if (!qtOwn.contains(entry))
            ours.append(entry);
    }
    QCOMPARE(ours, QStringList {QStringLiteral("qttarvel")});
}

void tst_Resource::contentEqualsTheSourceFile()
{
    QFile source(QStringLiteral(TARVEL_CLIENT_SOURCE));
    QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(source.errorString()));
    QFile compiled(QStringLiteral(":/qttarvel/qtarvel.js"));
    QVERIFY2(compiled.open(QIODevice::ReadOnly), qPrintable(compiled.errorString()));

    const QByteArray expected = source.readAll();
    QVERIFY(!expected.isEmpty());
    QCOMPARE(compiled.readAll(), expected);
    QCOMPARE(QResource(QStringLiteral(":/qttarvel/qtarvel.js")).uncompressedData(), expected);
}

QTEST_GUILESS_MAIN(tst_Resource)

#include "tst_resource.moc"
