// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qtarvellocalserver.h"
#include "qtarvellocalsocketlog_p.h"
#include "qtarvellocalsockettransport_p.h"

#include "qtarveltransportlog_p.h"
#include "qtarvelserverbase_p.h"

#include <QtCore/private/qobject_p.h>

#include <QtTarvel/QTarvel>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtNetwork/QLocalSocket>

#ifdef Q_OS_UNIX
#    include <sys/stat.h>
#    include <unistd.h>

#    include <cerrno>
#endif

QT_BEGIN_NAMESPACE

#ifdef Q_OS_UNIX
namespace {

// Where a socket lives decides who can take its name first, remove it or put a socket of
// their own in its place: a directory that others may write to lets them do all three.

QString privateDirectoryProblem(const QString &directory, const struct stat &info)
{
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a directory").arg(directory);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("the directory %1 belongs to another user").arg(directory);
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        return QStringLiteral("the directory %1 is open to other users").arg(directory);
    return {};
}

// The directory of the sockets listened on by name: $XDG_RUNTIME_DIR when it is the
// user's own with mode 0700, as the session manager makes it; otherwise
// <temporary folder>/qttarvel-<uid>, made here with mode 0700 if it is not there. The
// Node.js helper resolves names by the same rule. Returns an empty string and sets
// *problem when the directory is not the user's alone.
QString privateDirectory(QString *problem)
{
    const uid_t uid = ::geteuid();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime.startsWith('/') && ::stat(runtime.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == uid && (info.st_mode & 0777) == 0700) {
        return QDir::cleanPath(QFile::decodeName(runtime));
    }

    const QString directory
        = QDir::tempPath() + QLatin1String("/qttarvel-") + QString::number(qulonglong(uid));
    const QByteArray encoded = QFile::encodeName(directory);
    if (::mkdir(encoded.constData(), 0700) == 0) {
        // The umask may have taken the user's own bits.
        ::chmod(encoded.constData(), 0700);
    } else if (errno != EEXIST) {
        *problem = QStringLiteral("cannot create the directory %1: %2")
                       .arg(directory, qt_error_string(errno));
        return {};
    }
    // Not followed: a link there may lead anywhere, whoever made it.
    if (::lstat(encoded.constData(), &info) != 0) {
        *problem = QStringLiteral("cannot read the directory %1: %2")
                       .arg(directory, qt_error_string(errno));
        return {};
    }
    *problem = privateDirectoryProblem(directory, info);
    return problem->isEmpty() ? directory : QString();
}

// Why a socket at `path` could be another user's, or an empty string: its directory must
// be the user's own and, if others may write to it, sticky, so that no one else can
// remove or rename what the user puts there; what is at the path already must be a
// socket of the user's, which listen() replaces.
QString socketPathProblem(const QString &path)
{
    const uid_t uid = ::geteuid();
    const QString directory = QFileInfo(path).absolutePath();
    struct stat info;
    // A directory that is not there is QLocalServer's to report.
    if (::stat(QFile::encodeName(directory).constData(), &info) == 0) {
        if (info.st_uid != uid)
            return QStringLiteral("the directory %1 belongs to another user").arg(directory);
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
            return QStringLiteral("the directory %1 is open to other users").arg(directory);
    }
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        if (info.st_uid != uid)
            return QStringLiteral("%1 belongs to another user").arg(path);
        if (!S_ISSOCK(info.st_mode))
            return QStringLiteral("%1 is not a socket").arg(path);
    }
    return {};
}

} // namespace
#endif

class QTarvelLocalServerPrivate : public QObjectPrivate, public QTarvelServerBase
{
    Q_DECLARE_PUBLIC(QTarvelLocalServer)
public:
    explicit QTarvelLocalServerPrivate(QTarvel *channel);

    void acceptPendingConnections();
    void clientConnected(QTarvelAbstractTransport *transport) override;
    void clientDisconnected(QTarvelAbstractTransport *transport) override;

    // Whether listen() resolves names and checks paths itself, or leaves it to QLocalServer.
    bool guardsPaths() const;
    void refuse(const QString &problem);

    QLocalServer *server = nullptr;
    QString name;
    QString errorString;
};

static_assert(
    int(QTarvelLocalServer::DefaultMaxClients) == int(QTarvelServerBase::DefaultMaxClients)
    && QTarvelLocalServer::DefaultMaxUnfinishedIncomingBytes
        == QTarvelServerLimits::DefaultMaxUnfinishedIncomingBytes
    && QTarvelLocalServer::DefaultMaxUnreadOutgoingBytes
        == QTarvelServerLimits::DefaultMaxUnreadOutgoingBytes
    && QTarvelLocalServer::DefaultIncomingMessageTimeout
        == QTarvelServerLimits::DefaultIncomingMessageTimeout
    && QTarvelLocalServer::DefaultIdleTimeout == QTarvelServerLimits::DefaultIdleTimeout);

QTarvelLocalServerPrivate::QTarvelLocalServerPrivate(QTarvel *channel)
    : QTarvelServerBase(channel)
{
}

void QTarvelLocalServerPrivate::acceptPendingConnections()
{
    Q_Q(QTarvelLocalServer);
    while (server->hasPendingConnections()) {
        QLocalSocket *socket = server->nextPendingConnection();
        if (isFull()) {
            qTarvelClientWarning(socket, lcTarvelLocalSocket,
                "QTarvelLocalServer: refused a client: the server already serves %d clients",
                maxClients());
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *transport = new QTarvelLocalSocketTransport(socket, q);
        socket->setParent(transport);
        QTarvelLocalSocketTransportPrivate::get(transport)->joinServer(limits());
        QObject::connect(
            socket, &QLocalSocket::disconnected, q, [this, transport] { removeClient(transport); });
        addClient(transport, [socket] { return socket->state() == QLocalSocket::ConnectedState; });
    }
}

bool QTarvelLocalServerPrivate::guardsPaths() const
{
#if !defined(Q_OS_UNIX)
    return false;
#elif QT_VERSION >= QT_VERSION_CHECK(6, 2, 0)
    // Names in the abstract namespace are no files: they have no owner to check.
    return !(server->socketOptions() & QLocalServer::AbstractNamespaceOption);
#else
    return true;
#endif
}

void QTarvelLocalServerPrivate::refuse(const QString &problem)
{
    errorString = QLatin1String("QTarvelLocalServer::listen: ") + problem;
    qCWarning(
        lcTarvelLocalSocket, "QTarvelLocalServer: refused to listen: %s", qUtf8Printable(problem));
}

void QTarvelLocalServerPrivate::clientConnected(QTarvelAbstractTransport *transport)
{
    Q_Q(QTarvelLocalServer);
    Q_EMIT q->clientConnected(static_cast<QTarvelLocalSocketTransport *>(transport));
}

void QTarvelLocalServerPrivate::clientDisconnected(QTarvelAbstractTransport *transport)
{
    Q_Q(QTarvelLocalServer);
    Q_EMIT q->clientDisconnected(static_cast<QTarvelLocalSocketTransport *>(transport));
}

/*!
    \class QTarvelLocalServer
    \inmodule QtTarvelLocalSocket
    \since 5.16
    \brief Accepts local socket clients and connects each of them to a channel.

    The server listens on a local socket: a Unix domain socket, or a named pipe on
    Windows. For every client that connects it creates a QTarvelLocalSocketTransport,
    connects it to the channel and emits clientConnected(). When the client goes away,
    the server disconnects the transport from the channel, so that the channel forgets
    the objects that only this client knew, emits clientDisconnected() and deletes the
    transport and its socket later.

    By default only the user who runs the host may connect
    (QLocalServer::UserAccessOption); setSocketOptions() before listen() changes that.
    On Unix, a name without a path is made in a directory of the user's alone, and
    listen() refuses a path that another user could have taken first: see listen().

    \code
    QTarvel channel;
    channel.registerObject(QStringLiteral("calc"), &calculator);
    QTarvelLocalServer server(&channel);
    if (!server.listen(QStringLiteral("calculator")))
        qFatal("%s", qPrintable(server.errorString()));
    \endcode

    \sa QTarvelLocalSocketTransport, QTarvel
*/

/*!
    \fn void QTarvelLocalServer::clientConnected(QTarvelLocalSocketTransport *transport)

    Emitted when a client has connected, after its \a transport has been connected to
    the channel.
*/

/*!
    \fn void QTarvelLocalServer::clientDisconnected(QTarvelLocalSocketTransport *transport)

    Emitted when a client has gone, after its \a transport has been disconnected from
    the channel. The transport is deleted once control returns to the event loop.
*/

/*!
    Constructs a server that connects its clients to \a channel, with the given
    \a parent. The channel is not owned; clients that connect after it has been
    destroyed are accepted but reach no channel.
*/
QTarvelLocalServer::QTarvelLocalServer(QTarvel *channel, QObject *parent)
    : QObject(*new QTarvelLocalServerPrivate(channel), parent)
{
    Q_D(QTarvelLocalServer);
    d->setServer(this);
    d->server = new QLocalServer(this);
    d->server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(d->server, &QLocalServer::newConnection, this, [d] { d->acceptPendingConnections(); });
}

/*!
    Closes the server and deletes every transport with its socket. The channel forgets
    them.
*/
QTarvelLocalServer::~QTarvelLocalServer()
{
    Q_D(QTarvelLocalServer);
    d->server->close();
    d->deleteClients();
}

/*!
    Returns the channel that clients are connected to, or null once it has been
    destroyed.
*/
QTarvel *QTarvelLocalServer::channel() const
{
    Q_D(const QTarvelLocalServer);
    return d->channel();
}

/*!
    Listens for clients on the local socket \a name. Returns \c true on success;
    otherwise returns \c false, and errorString() says why.

    On Unix, a \a name without a leading \c / is made in a directory that only the user
    who runs the host can enter, so that no other local user can take the name first and
    have the host's clients talk to them: \c $XDG_RUNTIME_DIR when it is set, belongs to
    the user and has mode 0700; otherwise \c qttarvel-<uid> in the system's directory for
    temporary files (QDir::tempPath()), which listen() creates with mode 0700. listen()
    refuses that directory if it exists and belongs to another user, is not a directory,
    or gives others any access. fullServerName() tells the path that clients connect
    to; the Node.js helper finds it from the name by the same rule.

    A \a name with a leading \c / is used as it is, with checks: listen() refuses it if
    its directory belongs to another user, or others may write to that directory and it
    is not sticky, or the path exists and is not a socket of the user's. A socket of the
    user's own, left behind by a host that crashed, is replaced; with socketOptions()
    QLocalServer::NoOptions, listen() fails on it instead: remove it with
    QLocalServer::removeServer() first.

    Each refusal is written as a warning in the category \c qt.tarvel.localsocket. The
    directory is private whatever socketOptions() grant: a host that other users should
    reach passes a path in a directory they can enter. On Windows, and for names in the
    abstract namespace (QLocalServer::AbstractNamespaceOption, Qt 6), \a name is passed
    to QLocalServer::listen() as it is; a name in the abstract namespace has no owner, and
    any local user can take it first.

    \sa close(), isListening(), fullServerName()
*/
bool QTarvelLocalServer::listen(const QString &name)
{
    Q_D(QTarvelLocalServer);
    if (d->server->isListening())
        return d->server->listen(name); // QLocalServer's own warning and refusal
    d->errorString.clear();
    QString path = name;
#ifdef Q_OS_UNIX
    if (d->guardsPaths() && !name.isEmpty()) {
        QString problem;
        if (!name.startsWith(QLatin1Char('/'))) {
            const QString directory = privateDirectory(&problem);
            path = directory + QLatin1Char('/') + name;
        }
        if (problem.isEmpty())
            problem = socketPathProblem(path);
        if (!problem.isEmpty()) {
            d->refuse(problem);
            return false;
        }
    }
#endif
    if (!d->server->listen(path))
        return false;
    d->name = name;
    return true;
}

/*!
    Stops listening. Clients that are connected stay connected.
*/
void QTarvelLocalServer::close()
{
    Q_D(QTarvelLocalServer);
    d->server->close();
}

/*!
    Returns \c true while the server is listening.
*/
bool QTarvelLocalServer::isListening() const
{
    Q_D(const QTarvelLocalServer);
    return d->server->isListening();
}

/*!
    Returns the name given to listen(), or an empty string when the server does not
    listen.
*/
QString QTarvelLocalServer::serverName() const
{
    Q_D(const QTarvelLocalServer);
    return d->server->isListening() ? d->name : QString();
}

/*!
    Returns the path that clients connect to, or an empty string when the server does
    not listen. For a name without a path it is in the user's private directory (see
    listen()), not in the directory for temporary files where QLocalSocket looks for a
    bare name: pass this path to the clients.
*/
QString QTarvelLocalServer::fullServerName() const
{
    Q_D(const QTarvelLocalServer);
    return d->server->fullServerName();
}

/*!
    Returns a human-readable description of the last error, such as the reason why
    listen() failed.
*/
QString QTarvelLocalServer::errorString() const
{
    Q_D(const QTarvelLocalServer);
    return d->errorString.isEmpty() ? d->server->errorString() : d->errorString;
}

/*!
    Returns who may connect to the socket. The default is QLocalServer::UserAccessOption.
*/
QLocalServer::SocketOptions QTarvelLocalServer::socketOptions() const
{
    Q_D(const QTarvelLocalServer);
    return d->server->socketOptions();
}

/*!
    Sets who may connect to the socket to \a options; takes effect at the next listen().
*/
void QTarvelLocalServer::setSocketOptions(QLocalServer::SocketOptions options)
{
    Q_D(QTarvelLocalServer);
    d->server->setSocketOptions(options);
}

/*!
    Returns the transports of the connected clients, in the order in which they
    connected.
*/
QVector<QTarvelLocalSocketTransport *> QTarvelLocalServer::transports() const
{
    Q_D(const QTarvelLocalServer);
    return d->clients<QTarvelLocalSocketTransport>();
}

/*!
    \property QTarvelLocalServer::maxClients
    \brief how many clients the server serves at most.

    A client beyond that is disconnected at once, with a warning; clients that are
    connected keep their connections. A negative count is taken as 0.

    Since 5.16 it is never more than the process's limit of open files (\c RLIMIT_NOFILE,
    the soft limit) allows: that limit less 64 descriptors, which are left to the rest of
    the process and to refusing the clients beyond. A larger count is capped, so that
    every client beyond it is still refused cleanly rather than left unanswered. The
    change signal is new in 5.16 as well.

    The default is DefaultMaxClients, 1024.
*/
int QTarvelLocalServer::maxClients() const
{
    Q_D(const QTarvelLocalServer);
    return d->maxClients();
}

void QTarvelLocalServer::setMaxClients(int count)
{
    Q_D(QTarvelLocalServer);
    const int before = d->maxClients();
    d->setMaxClients(count);
    if (d->maxClients() != before)
        Q_EMIT maxClientsChanged(d->maxClients());
}

/*!
    \property QTarvelLocalServer::maxUnfinishedIncomingBytes
    \since 5.16
    \brief how many bytes of messages that they have begun and not finished all clients
    together may hold in the host's memory.

    Each client may send messages up to
    QTarvelLocalSocketTransport::maxIncomingMessageSize(), but what the clients have sent
    of unfinished messages adds up: a client whose bytes would take the sum past this
    budget is disconnected, with a warning, and what it held is free for the others at
    once.

    The default is DefaultMaxUnfinishedIncomingBytes, 128 MiB.

    \sa incomingMessageTimeout()
*/
qint64 QTarvelLocalServer::maxUnfinishedIncomingBytes() const
{
    Q_D(const QTarvelLocalServer);
    return d->limits()->maxUnfinishedIncomingBytes();
}

void QTarvelLocalServer::setMaxUnfinishedIncomingBytes(qint64 bytes)
{
    Q_D(QTarvelLocalServer);
    if (d->limits()->maxUnfinishedIncomingBytes() == qMax(qint64(0), bytes))
        return;
    d->limits()->setMaxUnfinishedIncomingBytes(bytes);
    Q_EMIT maxUnfinishedIncomingBytesChanged(d->limits()->maxUnfinishedIncomingBytes());
}

/*!
    \property QTarvelLocalServer::maxUnreadOutgoingBytes
    \since 5.16
    \brief how many bytes of output may wait unread for all clients together.

    Each client may leave up to QTarvelLocalSocketTransport::maxOutgoingBufferSize()
    unread; besides, a client that has output waiting when another message is to be
    written to it, while the output that waits for all clients is more than this budget,
    is disconnected with a warning. Both limits are measured before a message is written,
    so one answer larger than either reaches a client that reads.

    The default is DefaultMaxUnreadOutgoingBytes, 256 MiB.
*/
qint64 QTarvelLocalServer::maxUnreadOutgoingBytes() const
{
    Q_D(const QTarvelLocalServer);
    return d->limits()->maxUnreadOutgoingBytes();
}

void QTarvelLocalServer::setMaxUnreadOutgoingBytes(qint64 bytes)
{
    Q_D(QTarvelLocalServer);
    if (d->limits()->maxUnreadOutgoingBytes() == qMax(qint64(0), bytes))
        return;
    d->limits()->setMaxUnreadOutgoingBytes(bytes);
    Q_EMIT maxUnreadOutgoingBytesChanged(d->limits()->maxUnreadOutgoingBytes());
}

/*!
    \property QTarvelLocalServer::incomingMessageTimeout
    \since 5.16
    \brief how many milliseconds a client may take to finish a message it has begun.

    A client that has sent part of a frame and not the rest within this time is
    disconnected with a warning, so that it cannot hold its share of
    maxUnfinishedIncomingBytes() for ever. 0 turns the timeout off.

    The default is DefaultIncomingMessageTimeout, 30 seconds.
*/
int QTarvelLocalServer::incomingMessageTimeout() const
{
    Q_D(const QTarvelLocalServer);
    return d->limits()->incomingMessageTimeout();
}

void QTarvelLocalServer::setIncomingMessageTimeout(int ms)
{
    Q_D(QTarvelLocalServer);
    if (d->limits()->incomingMessageTimeout() == qMax(0, ms))
        return;
    d->limits()->setIncomingMessageTimeout(ms);
    Q_EMIT incomingMessageTimeoutChanged(d->limits()->incomingMessageTimeout());
}

/*!
    \property QTarvelLocalServer::idleTimeout
    \since 5.16
    \brief how many milliseconds a connected client may send nothing before it is
    disconnected.

    A client that has sent nothing for this long is disconnected with a warning and its
    place freed. The script client sends nothing while it waits for signals and property
    updates: a host that sets an idle timeout needs clients that send something often
    enough.

    The default is DefaultIdleTimeout, 0: clients are never disconnected for idleness.
*/
int QTarvelLocalServer::idleTimeout() const
{
    Q_D(const QTarvelLocalServer);
    return d->limits()->idleTimeout();
}

void QTarvelLocalServer::setIdleTimeout(int ms)
{
    Q_D(QTarvelLocalServer);
    if (d->limits()->idleTimeout() == qMax(0, ms))
        return;
    d->limits()->setIdleTimeout(ms);
    Q_EMIT idleTimeoutChanged(d->limits()->idleTimeout());
}

QT_END_NAMESPACE
