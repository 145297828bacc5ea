// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QTarvel>
#include <QTarvelAbstractTransport>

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

// One JSON document per line, over a TCP connection.
class LineTransport : public QTarvelAbstractTransport
{
    Q_OBJECT
public:
    explicit LineTransport(QTcpSocket *socket) : QTarvelAbstractTransport(socket), m_socket(socket)
    {
        connect(socket, &QTcpSocket::readyRead, this, &LineTransport::readLines);
    }
    void sendMessage(const QJsonObject &message) override
    {
        // Compact output has no line breaks, and those inside strings are escaped, so the newline
        // can only mark the end of a message.
        m_socket->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    }
private:
    void readLines()
    {
        // One readyRead may bring several lines or part of one; a partial line waits in the
        // socket. A line that is no JSON object is emitted as an empty object.
        while (m_socket->canReadLine())
            Q_EMIT messageReceived(QJsonDocument::fromJson(m_socket->readLine()).object(), this);
        // Only an unfinished line is left here, so the limit of 1048576 bytes applies to that line
        // alone.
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
