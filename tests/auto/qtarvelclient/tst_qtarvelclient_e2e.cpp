// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The Qt client across processes: the end-to-end host over WebSocket.

#include <QtTarvelClient/QTarvelClient>
#include <QtTarvelClient/QTarvelPendingCall>
#include <QtTarvelClient/QTarvelReplica>

#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QScopedPointer>
#include <QtCore/QUrl>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

// Starts a host process, connects one client to the address it prints, and checks properties,
// calls, signals and object lifetimes through the replica of the host's "calc" object. Qt Test
// runs the slots in declaration order, with initTestCase() first and cleanupTestCase() last, and
// all tests share the one host, client and replica. State therefore carries over:
// writeAndRefusal() leaves the count at 40, and hostGoesAway() reads that value back. That test
// also kills the host, so anything needing a live connection must be declared before it.
class tst_QTarvelClientEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void propertiesAndTheirUpdates();
    void writeAndRefusal();
    void calls_data();
    void calls();
    void signalWithArguments();
    void returnedObjectLifetime();
    void commandLineExample_data();
    void commandLineExample();
    void hostGoesAway();

private:
    QVariant call(const QString &method, const QVariantList &arguments, QString *code = nullptr);

    QProcess m_host;
    QUrl m_url;
    QScopedPointer<QTarvelClient> m_client;
    // Never deleted here. The QPointer turns null if the replica is destroyed, which is what lets
    // hostGoesAway() check that it survived.
    QPointer<QTarvelReplica> m_calc;
};

void tst_QTarvelClientEndToEnd::initTestCase()
{
    // Standard error goes to the test's own output, so standard output carries the address line
    // alone.
    m_host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_host.start(QStringLiteral(TARVEL_E2E_HOST), QStringList());
    QVERIFY2(m_host.waitForStarted(10000), qPrintable(m_host.errorString()));
    // The first complete line on standard output is the address to connect to; reading before a
    // whole line is there could give a truncated URL.
    QTRY_VERIFY_WITH_TIMEOUT(m_host.canReadLine(), 15000);
    m_url = QUrl(QString::fromUtf8(m_host.readLine()).trimmed());
    QCOMPARE(m_url.scheme(), QStringLiteral("ws"));

    m_client.reset(new QTarvelClient);
    // The spy exists before the connection starts, so the signal cannot slip by unrecorded.
    QSignalSpy ready(m_client.data(), &QTarvelClient::ready);
    m_client->connectToUrl(m_url);
    QVERIFY(ready.wait(10000));
    m_calc = m_client->object(QStringLiteral("calc"));
    QVERIFY(m_calc);
}

void tst_QTarvelClientEndToEnd::cleanupTestCase()
{
    m_client.reset();
    // After hostGoesAway() the process is already dead and this is skipped; it matters when that
    // test was not run.
    if (m_host.state() != QProcess::NotRunning) {
        m_host.closeWriteChannel(); // the host quits when its input closes
        if (!m_host.waitForFinished(5000))
            m_host.kill();
        m_host.waitForFinished(5000);
    }
}

// Blocks until the answer comes, spinning up to 10 seconds. On a timeout it returns a marker text
// and leaves the code untouched, so a caller that looks only at the code would take a timeout for
// success. The pending call is deleted on return; the result is handed back by value.
QVariant tst_QTarvelClientEndToEnd::call(
    const QString &method, const QVariantList &arguments, QString *code)
{
    QScopedPointer<QTarvelPendingCall> pending(m_calc->invoke(method, arguments));
    if (!pending->waitForFinished(10000))
        return QStringLiteral("(no answer)");
    if (code)
        *code = pending->errorCode();
    return pending->result();
}

void tst_QTarvelClientEndToEnd::propertiesAndTheirUpdates()
{
    const int before = m_calc->property("count").toInt();
    QSignalSpy countChanged(m_calc.data(), SIGNAL(countChanged()));
    call(QStringLiteral("increment"), {});
    // The signal may already have come while call() was waiting, and wait() notices only new
    // emissions, so the count is checked first.
    QVERIFY(countChanged.count() > 0 || countChanged.wait(5000));
    QCOMPARE(m_calc->property("count").toInt(), before + 1);
    // A registered object in a property is that object's replica.
    QCOMPARE(m_calc->property("peer").value<QObject *>(), m_client->object(QStringLiteral("diag")));
    QCOMPARE(m_calc->metaObject()
                 ->enumerator(m_calc->metaObject()->indexOfEnumerator("Mode"))
                 .keyToValue("Careful"),
        4);
}

void tst_QTarvelClientEndToEnd::writeAndRefusal()
{
    QVERIFY(m_calc->setProperty("count", 39));
    // No waiting here: the replica shows the written value at once, before the host has confirmed
    // it.
    QCOMPARE(m_calc->property("count").toInt(), 39);
    // The host counts on from the written value.
    call(QStringLiteral("increment"), {});
    QTRY_COMPARE(m_calc->property("count").toInt(), 40);

    QSignalSpy refused(m_calc.data(), &QTarvelReplica::propertyWriteRefused);
    QSignalSpy countChanged(m_calc.data(), SIGNAL(countChanged()));
    // setProperty() returns true even for a value the host will refuse; the refusal arrives later
    // as a signal, and the replica then returns to 40.
    QVERIFY(m_calc->setProperty("count", QStringLiteral("many")));
    QVERIFY(refused.wait(5000));
    QCOMPARE(refused.first().at(1).toString(), QStringLiteral("valueNotConvertible"));
    QCOMPARE(m_calc->property("count").toInt(), 40);
    QCOMPARE(countChanged.count(), 2); // to the written value, and back
}

void tst_QTarvelClientEndToEnd::calls_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QVariant>("result");
    QTest::addColumn<QString>("code");

    // An empty code means success. In rows with a code, the result column is not compared.
    QTest::newRow("numbers") << "add" << QVariantList {2, 3} << QVariant(5) << QString();
    QTest::newRow("strings") << "add" << QVariantList {QStringLiteral("a"), QStringLiteral("b")}
                             << QVariant(QStringLiteral("ab")) << QString();
    QTest::newRow("enumeration") << "modeName" << QVariantList {4}
                                 << QVariant(QStringLiteral("Careful")) << QString();
    QTest::newRow("list") << "digits" << QVariantList {305} << QVariant(QVariantList {3, 0, 5})
                          << QString();
    // The result is the sum of the first two arguments, 4 + 5 = 9; the third does not enter into
    // it.
    QTest::newRow("answered later")
        << "addLater" << QVariantList {4, 5, 20} << QVariant(9) << QString();
    QTest::newRow("refused later") << "refuseLater" << QVariantList {20} << QVariant() << "busy";
    QTest::newRow("no overload") << "add" << QVariantList {1} << QVariant() << "noMatchingOverload";
}

void tst_QTarvelClientEndToEnd::calls()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QVariant, result);
    QFETCH(QString, code);
    QString actualCode;
    const QVariant actual = call(method, arguments, &actualCode);
    // The code is compared first, so a refused call is reported by its code and not as a wrong
    // result.
    QCOMPARE(actualCode, code);
    if (code.isEmpty())
        QCOMPARE(actual, result);
}

void tst_QTarvelClientEndToEnd::signalWithArguments()
{
    QSignalSpy announced(m_calc.data(), SIGNAL(announced(QVariant, QVariant)));
    // The signal is looked up by its text signature at run time, so a mismatch shows up here and
    // not when compiling.
    QVERIFY(announced.isValid());
    call(QStringLiteral("announce"), {7, QStringLiteral("seven")});
    QVERIFY(announced.count() > 0 || announced.wait(5000));
    QCOMPARE(announced.first().at(0).value<QVariant>().toInt(), 7);
    QCOMPARE(announced.first().at(1).value<QVariant>().toString(), QStringLiteral("seven"));
}

void tst_QTarvelClientEndToEnd::returnedObjectLifetime()
{
    // Held in a QPointer because the replica is expected to be deleted later in this test.
    QPointer<QTarvelReplica> task = qobject_cast<QTarvelReplica *>(
        call(QStringLiteral("createTask"), {QStringLiteral("sow")}).value<QObject *>());
    QVERIFY(task);
    QCOMPARE(task->property("name").toString(), QStringLiteral("sow"));
    // A replica can also be passed as an argument: the host finds its own task behind it and
    // answers with that task's name.
    QCOMPARE(call(QStringLiteral("nameOf"), {QVariant::fromValue<QObject *>(task)}).toString(),
        QStringLiteral("sow"));
    // Invoked directly, since call() always goes to the calc replica.
    QScopedPointer<QTarvelPendingCall> advance(task->invoke(QStringLiteral("advance"), {3}));
    QVERIFY(advance->waitForFinished(5000));
    QCOMPARE(advance->result().toInt(), 3);
    QTRY_COMPARE(task->property("progress").toInt(), 3);

    QSignalSpy gone(task.data(), &QTarvelReplica::hostObjectDestroyed);
    QVERIFY(call(QStringLiteral("dropTasks"), {}).toInt() >= 1);
    QVERIFY(gone.count() > 0 || gone.wait(5000));
    // The deletion may follow the signal only later, so the pointer is polled until it turns null.
    QTRY_VERIFY(!task);
}

void tst_QTarvelClientEndToEnd::commandLineExample_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("call") << QStringList {"calc.add", "2", "3"} << "5\n" << 0;
    // A quoted text and a bare word both arrive as strings, giving "ab", whereas 2 and 3 in the
    // row above are added as numbers.
    QTest::newRow("texts") << QStringList {"calc.add", "\"a\"", "b"} << "ab\n" << 0;
    QTest::newRow("refused") << QStringList {"calc.add", "1"} << "" << 1;
    QTest::newRow("no object") << QStringList {"nothing.add"} << "" << 1;
}

void tst_QTarvelClientEndToEnd::commandLineExample()
{
#ifndef TARVEL_QTCLIENT_EXAMPLE
    QSKIP("The example is not part of this build");
#else
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    QFETCH(int, exitCode);
    QProcess example;
    // The example connects to the same running host as a second client.
    example.start(
        QStringLiteral(TARVEL_QTCLIENT_EXAMPLE), QStringList {m_url.toString()} + arguments);
    QVERIFY(example.waitForFinished(15000));
    QCOMPARE(QString::fromUtf8(example.readAllStandardOutput()), output);
    QCOMPARE(example.exitCode(), exitCode);
#endif
}

void tst_QTarvelClientEndToEnd::hostGoesAway()
{
    // Left unanswered on purpose, so that it is still open when the host dies and must be finished
    // by the lost connection.
    QScopedPointer<QTarvelPendingCall> stuck(
        m_calc->invoke(QStringLiteral("addLater"), {1, 1, 60000}));
    QSignalSpy state(m_client.data(), &QTarvelClient::stateChanged);
    m_host.kill();
    QVERIFY(m_host.waitForFinished(5000));
    QVERIFY(stuck->waitForFinished(10000));
    QCOMPARE(stuck->errorCode(), QStringLiteral("closed"));
    QCOMPARE(m_client->state(), QTarvelClient::Closed);
    QVERIFY(m_calc); // the replicas stay, with their last values
    QCOMPARE(m_calc->property("count").toInt(), 40);
}

QTEST_MAIN(tst_QTarvelClientEndToEnd)
#include "tst_qtarvelclient_e2e.moc"
