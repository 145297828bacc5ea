// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QTarvel>
#include <QTarvelWebSocketServer>

class Calculator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
public:
    int count() const { return m_count; }
    void setCount(int count) { if (count != m_count) { m_count = count; Q_EMIT countChanged(); } }
    Q_INVOKABLE int add(int a, int b) const { return a + b; }
Q_SIGNALS:
    void countChanged();
private:
    int m_count = 0;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Hand the client script to the remote side; here simply as a file beside it.
    QFile::remove(QStringLiteral("qtarvel.js"));
    QFile::copy(QStringLiteral(":/qttarvel/qtarvel.js"), QStringLiteral("qtarvel.js"));

    Calculator calc;
    QTarvel channel;
    channel.registerObject(QStringLiteral("calc"), &calc);
    QTarvelWebSocketServer server(&channel);   // loopback, any free port, unless told otherwise
    if (!server.listen())
        qFatal("%s", qPrintable(server.errorString()));
    qInfo("Serving on %s", qPrintable(server.serverUrl().toString()));
    return app.exec();
}
#include "main.moc"
