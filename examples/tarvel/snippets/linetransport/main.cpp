// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include <QtCore/QCoreApplication>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QTarvel>
#include <QTarvelAbstractTextTransport>

// Publishes one calculator to TCP clients. Each connection gets a LineTransport, which turns
// incoming lines into messageReceived() for the channel and writes the channel's replies through
// sendMessage(). All clients share the calculator, so one client's add() changes the total that
// the others read.
class Calculator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int total READ total NOTIFY totalChanged)
public:
    int total() const { return m_total; }
    // Returns the running total: add(2) and then add(3) give 2 and 5.
    Q_INVOKABLE int add(int value) { m_total += value; Q_EMIT totalChanged(); return m_total; }
Q_SIGNALS:
    void totalChanged();
private:
    int m_total = 0;
};

// One JSON document per line, over a TCP connection. A text transport: the channel hands
// it each message as compact JSON text, and it hands the channel the text it reads, which
// the channel parses and checks (size, nesting, repeated keys) before it acts on it.
class LineTransport : public QTarvelAbstractTextTransport
{
    Q_OBJECT
public:
    explicit LineTransport(QTcpSocket *socket) : QTarvelAbstractTextTransport(socket), m_socket(socket)
    {
        connect(socket, &QTcpSocket::readyRead, this, &LineTransport::readLines);
    }
    void sendTextMessage(const QByteArray &message) override
    {
        m_socket->write(message + '\n'); // compact JSON holds no raw line break
    }
private:
    void readLines()
    {
        while (m_socket->canReadLine())
            receiveTextMessage(m_socket->readLine());
        if (m_socket->bytesAvailable() > 1024 * 1024)
            m_socket->abort(); // a line that never ends
    }
    QTcpSocket *m_socket;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Calculator calculator;
    QTarvel channel;
    channel.registerObject(QStringLiteral("calculator"), &calculator);

    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        // The transport is a child of its socket: both go when the client leaves.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        channel.connectTo(new LineTransport(socket));
    });
    if (!server.listen(QHostAddress::LocalHost))
        qFatal("%s", qPrintable(server.errorString()));
    qInfo("Listening on 127.0.0.1 port %d", server.serverPort());
    return app.exec();
}
#include "main.moc"
