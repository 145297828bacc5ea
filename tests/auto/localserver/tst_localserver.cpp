// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The local socket server and transport as a client on a raw socket sees them: the limit
// of clients, answers that leave in the order of their requests however they are
// written, the limit of unread output, the server's budgets and timeouts, and where the
// server listens: never on a path that another local user could have taken first.

#include "settingcheck.h"
#include "warningcatcher.h"

#include <QtTarvel/QTarvel>
#include <QtTarvelLocalSocket/QTarvelLocalServer>

#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>
#include <QtCore/QUuid>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#ifdef Q_OS_UNIX
#    include <sys/socket.h>
#    include <sys/stat.h>
#    include <sys/un.h>
#    include <unistd.h>
#endif

#ifdef Q_OS_UNIX
#    include <sys/resource.h>
#endif

#ifdef Q_OS_LINUX
#    include <sys/uio.h>

#    include <cerrno>
#    include <dlfcn.h>

// The transport writes to its socket's descriptor itself while nothing waits in the
// socket's buffer. The kernel may take only part of what it is offered; this stands in
// for the kernel on one descriptor and takes at most a given number of bytes per call,
// none at all (as a full socket does) for 0.
namespace ShortWrites {
// At -1 no real descriptor matches, so calls pass straight through to the C library.
// aShortWriteLosesNothing() sets it to the host's end of one connection, and cleanup() sets it
// back.
QAtomicInt descriptor {-1};
// Bytes that one call may take on that descriptor. It is set before the client connects, so that
// the first answer already meets the limit.
QAtomicInt cap {0};
// Counts the calls made on the chosen descriptor, those that fail with EAGAIN included. A test
// that finds it above 0 knows that its answers really came through the function below.
QAtomicInt calls {0};
} // namespace ShortWrites

// Exported, so that the transport library calls it in place of the C library's.
extern "C" Q_DECL_EXPORT ssize_t sendmsg(int fd, const struct msghdr *message, int flags)
{
    using Real = ssize_t (*)(int, const struct msghdr *, int);
    // RTLD_NEXT looks for the next sendmsg after this one in the search order, which is the C
    // library's. A plain call by name would come back here and recurse without end.
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendmsg"));
    // Both ends of a connection live in this process, so the check by descriptor is what keeps the
    // client's own writes, and those of other connections, whole.
    if (fd != ShortWrites::descriptor.loadAcquire())
        return real(fd, message, flags);
    ShortWrites::calls.ref();
    const size_t cap = size_t(ShortWrites::cap.loadAcquire());
    // A non-blocking socket whose buffer is full fails in just this way. With the cap at 0 nothing
    // can leave through this function on the descriptor, so an answer that still arrives must have
    // gone another way.
    if (cap == 0) {
        errno = EAGAIN;
        return -1;
    }
    // The caller's header is const and may be used again for the bytes not taken, so the limits go
    // into a copy with an array of its own. Pieces after the fourth are not offered, and the
    // smaller count returned tells the caller so.
    iovec parts[4];
    struct msghdr limited = *message;
    limited.msg_iov = parts;
    limited.msg_iovlen = 0;
    size_t left = cap;
    // Takes whole pieces while the cap lasts and cuts the last one. With a cap of 5 and pieces of
    // 4 and 60 bytes, the first gives 4 and leaves 1, the second gives 1, and the loop ends with
    // left at 0.
    for (size_t i = 0; i < message->msg_iovlen && i < 4 && left > 0; ++i) {
        const size_t taken = std::min(left, message->msg_iov[i].iov_len);
        parts[limited.msg_iovlen++] = {message->msg_iov[i].iov_base, taken};
        left -= taken;
    }
    // The kernel's own count goes back to the caller, at most the cap, so what the caller sees is
    // an ordinary short write.
    return real(fd, &limited, flags);
}
#endif

// The object that the clients call. init() registers it as "service", the name that
// RawClient::call() puts in its requests, and one instance serves the whole test run, so its state
// has to be left clean by each wait.
class Service : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE int add(int a, int b) const { return a + b; }
    Q_INVOKABLE QString echo(const QString &text) const { return text; }
    // Runs an event loop of its own until release() is called, or gives up after a while.
    Q_INVOKABLE bool waitForRelease()
    {
        QEventLoop loop;
        // The signal ends a loop that is already running, so release() has to arrive while this
        // method waits. It can, because the loop goes on serving the sockets of the other clients.
        connect(this, &Service::released, &loop, &QEventLoop::quit);
        // With the loop as its context, the timer's callback is dropped when the loop is
        // destroyed, so a wait that ends early leaves nothing behind that could fire later.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        // True after release() and false when the ten seconds ran out, which is how the tests tell
        // the two apart. Resetting the flag here lets the next wait start from false.
        return std::exchange(m_released, false);
    }
    Q_INVOKABLE void release()
    {
        m_released = true;
        Q_EMIT released();
    }

Q_SIGNALS:
    void released();

private:
    bool m_released = false;
};

// A client that writes frames of its own making and keeps the answers in arrival order.
class RawClient
{
public:
    // The handler captures this, so a RawClient has to stay where it was made; tests that keep
    // several hold them by pointer. Connecting the signal after connectToServer() loses nothing,
    // as the answers come from the event loop, after a request has been sent.
    explicit RawClient(const QString &serverName)
    {
        socket.connectToServer(serverName);
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] { readAvailable(); });
    }

    // Builds the JSON of one request without its length. call(1, "add", {1, 2}) gives
    // {"args":[1,2],"id":1,"method":"add","object":"service","type":6}. The id comes back in the
    // answer, and the tests use it to see which request was answered.
    static QByteArray call(int id, const char *method, const QJsonArray &args = {})
    {
        const QJsonObject request {{QStringLiteral("type"), 6},
            {QStringLiteral("object"), QStringLiteral("service")},
            {QStringLiteral("method"), QLatin1String(method)}, {QStringLiteral("args"), args},
            {QStringLiteral("id"), id}};
        return QJsonDocument(request).toJson(QJsonDocument::Compact);
    }

    // Puts the length of the message before it as four bytes, highest first, not counting those
    // four. A message of 300 bytes gets the header 00 00 01 2C.
    static QByteArray frame(const QByteArray &message)
    {
        char header[4];
        qToBigEndian<quint32>(quint32(message.size()), header);
        return QByteArray(header, 4) + message;
    }

    // Writes all frames at once, so that the host reads them as one block.
    void send(const QByteArrayList &messages)
    {
        QByteArray frames;
        for (const QByteArray &message : messages)
            frames.append(frame(message));
        sendBytes(frames);
    }
    void sendBytes(const QByteArray &bytes)
    {
        socket.write(bytes);
        // Pushes out what the system takes now. Whatever is left stays in the socket's buffer and
        // goes out as the event loop turns, so a large send needs a QTRY macro after it to
        // complete.
        socket.flush();
    }

    QLocalSocket socket;
    QVector<QJsonObject> answers;
    // Optional. It runs from inside the read loop, after the answer has been added to answers, so
    // it may look there or send from another client.
    std::function<void(const QJsonObject &)> onAnswer;

private:
    // Cuts the stream into answers wherever the reads happened to split it. With 66 bytes in the
    // buffer and a first header that says 60, one answer is taken and the 2 bytes left wait for
    // the rest of the next header.
    void readAvailable()
    {
        buffer.append(socket.readAll());
        while (buffer.size() >= 4) {
            const int length = int(qFromBigEndian<quint32>(buffer.constData()));
            // The loop's condition keeps the subtraction from going below 0. An incomplete message
            // stays in the buffer, header included, and is measured again at the next read.
            if (buffer.size() - 4 < length)
                break;
            answers.append(QJsonDocument::fromJson(buffer.mid(4, length)).object());
            // The frame is removed before the handler runs, so that a handler that lets more data
            // arrive finds a buffer that starts at the next header.
            buffer.remove(0, 4 + length);
            if (onAnswer)
                onAnswer(answers.constLast());
        }
    }

    QByteArray buffer;
};

#ifdef Q_OS_UNIX
// Another user, for files that the test (which may run as root, who owns all it makes)
// hands over with chown.
constexpr uid_t otherUser = 65534;

// The umask trims the mode given to mkdir: with 022, a folder asked for as 0777 would come out as
// 0755. chmod then sets the mode exactly. chown comes last, while the folder is still the
// process's own to change. False also when the path exists already.
bool makeDirectory(const QString &path, mode_t mode, uid_t owner = ::geteuid())
{
    const QByteArray encoded = QFile::encodeName(path);
    return ::mkdir(encoded.constData(), mode) == 0 && ::chmod(encoded.constData(), mode) == 0
        && ::chown(encoded.constData(), owner, owner) == 0;
}

// A socket file such as a host that crashed leaves behind, or another user puts first.
bool leaveSocket(const QString &path, uid_t owner = ::geteuid())
{
    const QByteArray encoded = QFile::encodeName(path);
    // Zeroed, so that the path, which is copied without its end, is followed by a null byte. The
    // size check below keeps at least one byte free for it.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (size_t(encoded.size()) >= sizeof(address.sun_path))
        return false;
    std::copy(encoded.begin(), encoded.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind() is what makes the file. Closing the descriptor does not remove it, so the path stays
    // taken with nobody listening there.
    const bool bound
        = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound && ::chown(encoded.constData(), owner, owner) == 0;
}

// What stands at a path at one moment, for comparing before and after. The defaults stand for a
// path with nothing there. The mode holds the file type as well as the permissions, so a socket
// replaced by a plain file shows up as a change.
struct FileState
{
    bool exists = false;
    mode_t mode = 0;
    uid_t owner = 0;
};

FileState fileState(const QString &path)
{
    struct stat info;
    // lstat() describes a link itself instead of what it points to, so a link put in place of a
    // folder or socket is not mistaken for its target. A failure of any kind reads as a path that
    // does not exist.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {true, info.st_mode, info.st_uid};
}
#endif

// Prepares a test's folders inside its root, for the server to listen in.
using Setup = std::function<bool(const QString &root)>;
// Lets a column of test data hold a Setup and QFETCH read it back.
Q_DECLARE_METATYPE(Setup)

class tst_LocalServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() before and cleanup() after each row of each test function, so every row
    // gets a fresh server with its default settings.
    void init();
    void cleanup();

    void clientsBeyondTheLimitAreRefused();
    void answersArriveInTheOrderOfTheirRequests_data();
    void answersArriveInTheOrderOfTheirRequests();
    void answersLeaveWhileAHandlerRunsAnEventLoopOfItsOwn();
    void aClientThatStopsReadingIsDisconnected();
    void inputWaitsWhileAHandlerRunsAnEventLoopOfItsOwn();
    void aShortWriteLosesNothing_data();
    void aShortWriteLosesNothing();
    void unfinishedMessagesShareABudget_data();
    void unfinishedMessagesShareABudget();
    void clientsThatHoldOnAreTimedOut_data();
    void clientsThatHoldOnAreTimedOut();
    void aLargeAnswerReachesAClientThatReads();
    void clientsAreCappedByTheDescriptorLimit();
    void listensWhereNoOtherUserCanReach_data();
    void listensWhereNoOtherUserCanReach();
    void aNameTakenInTheTemporaryFolderIsNotUsed();
    void pathsOthersCouldHaveTakenAreRefused_data();
    void pathsOthersCouldHaveTakenAreRefused();
    void settings_data();
    void settings();

private:
    // A root folder for a test, the temporary folder and the runtime directory that the
    // server sees inside it; restored in cleanup().
    bool useFolders();

    // Null unless the test called useFolders(); cleanup() takes it as the sign that there are
    // variables to restore.
    std::unique_ptr<QTemporaryDir> folders;
    QByteArray savedTemporaryFolder;
    QByteArray savedRuntimeDirectory;

    Service service;
    // Declared after the service and before the server, so that members destroyed in reverse order
    // go from the server to the channel to the service, each before what it was given a pointer
    // to.
    std::unique_ptr<QTarvel> channel;
    std::unique_ptr<QTarvelLocalServer> server;
};

void tst_LocalServer::init()
{
    channel = std::make_unique<QTarvel>();
    channel->registerObject(QStringLiteral("service"), &service);
    server = std::make_unique<QTarvelLocalServer>(channel.get());
    // The random part is 32 hexadecimal digits, without braces or dashes. It keeps runs that go on
    // at the same time from listening under one name.
    QVERIFY(server->listen(
        QStringLiteral("tst_localserver-") + QUuid::createUuid().toString(QUuid::Id128)));
}

void tst_LocalServer::cleanup()
{
#ifdef Q_OS_LINUX
    // The system hands out the numbers of closed descriptors again, so one left here could limit
    // the writes of a socket in a later test.
    ShortWrites::descriptor.storeRelease(-1);
#endif
    // The server holds a pointer to the channel, so it goes first.
    server.reset();
    channel.reset();
    if (folders) {
        const auto restore = [](const char *name, const QByteArray &value) {
            // isNull() and not isEmpty(): a variable that was set to an empty text has to go
            // through qputenv() and not be unset.
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        restore("TMPDIR", savedTemporaryFolder);
        restore("XDG_RUNTIME_DIR", savedRuntimeDirectory);
        // Deletes the root with everything in it and leaves the pointer null for the next test,
        // which may not use folders at all.
        folders.reset();
    }
}

bool tst_LocalServer::useFolders()
{
    // A null value stands for a variable that was not set.
    const auto saved = [](const char *name) {
        return qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray();
    };
    // Both values are read before folders is set and before anything is changed. If a step below
    // fails, cleanup() finds folders set and restores the right values.
    savedTemporaryFolder = saved("TMPDIR");
    savedRuntimeDirectory = saved("XDG_RUNTIME_DIR");
    // Made while TMPDIR still has its old value, so the root lies in the real temporary folder,
    // and the one that the server will see lies inside the root.
    folders = std::make_unique<QTemporaryDir>();
    if (!folders->isValid())
        return false;
    // Like /tmp: everyone may write, only owners may remove.
    const QString temporary = folders->path() + QLatin1String("/tmp");
#ifdef Q_OS_UNIX
    if (!makeDirectory(temporary, 01777))
        return false;
#endif
    qputenv("TMPDIR", QFile::encodeName(temporary));
    // Without it, a server would be free to choose the real runtime directory of whoever runs the
    // test. A Setup that wants such a directory sets the variable to one inside the root.
    qunsetenv("XDG_RUNTIME_DIR");
    return true;
}

// Two clients are let in, a third is turned away, and a place that becomes free is given out
// again. The QTRY macros matter here: client and server share one thread, and the server acts only
// while they run the event loop.
void tst_LocalServer::clientsBeyondTheLimitAreRefused()
{
    QCOMPARE(server->maxClients(), int(QTarvelLocalServer::DefaultMaxClients));
    server->setMaxClients(2);
    QSignalSpy connected(server.get(), &QTarvelLocalServer::clientConnected);
    QSignalSpy disconnected(server.get(), &QTarvelLocalServer::clientDisconnected);

    const auto connectClient = [this] {
        // On the heap, because a QLocalSocket can be neither copied nor moved out of the lambda.
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(server->fullServerName());
        return socket;
    };
    auto first = connectClient();
    auto second = connectClient();
    // Both must have been counted before the third one comes, or the server might not be full when
    // it does.
    QTRY_COMPARE(connected.size(), 2);

    WarningCatcher catcher;
    auto third = connectClient();
    QTRY_COMPARE(third->state(), QLocalSocket::UnconnectedState);
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelLocalServer: refused a client: the "
                                    "server already serves 2 clients")});
    // A refused client is not announced, so the count stays at 2.
    QCOMPARE(connected.size(), 2);

    // A client that leaves frees its place.
    second->disconnectFromServer();
    // Waits until the server itself has noticed. A fourth client that came sooner could find both
    // places still taken.
    QTRY_COMPARE(disconnected.size(), 1);
    auto fourth = connectClient();
    QTRY_COMPARE(connected.size(), 3);
    // Three clients have been announced and one has left, so 2 remain. The refused one was not
    // kept.
    QCOMPARE(server->transports().size(), 2);
}

void tst_LocalServer::answersArriveInTheOrderOfTheirRequests_data()
{
    // The requests of a row are numbered from 0 without gaps, and results holds at index i what
    // request i should return. The test relies on this when it compares an answer's position with
    // its id.
    QTest::addColumn<QByteArrayList>("requests");
    QTest::addColumn<QJsonArray>("results");

    QTest::newRow("a single request")
        << QByteArrayList {RawClient::call(0, "add", {2, 3})} << QJsonArray {5};

    QByteArrayList many;
    QJsonArray sums;
    for (int i = 0; i < 40; ++i) {
        // Request i asks for i + 1, so all forty results differ and two swapped answers would show
        // in the data as well as in the ids.
        many.append(RawClient::call(i, "add", {i, 1}));
        sums.append(i + 1);
    }
    QTest::newRow("forty requests read as one block") << many << sums;

    // More than the kernel takes at once: the rest, and the answers after it, wait in
    // the socket's own buffer.
    const QString large(3 << 20, QLatin1Char('x'));
    // The two long texts are 3 MiB each, with a small sum before, between and after them. A small
    // answer that overtook a waiting large one would arrive at the wrong index.
    QTest::newRow("a large answer among small ones") << QByteArrayList {
        RawClient::call(0, "add", {1, 1}), RawClient::call(1, "echo", {large}),
        RawClient::call(2, "add", {2, 2}), RawClient::call(3, "echo", {large}),
        RawClient::call(4, "add", {3, 3})} << QJsonArray {2, large, 4, large, 6};
}

void tst_LocalServer::answersArriveInTheOrderOfTheirRequests()
{
    QFETCH(QByteArrayList, requests);
    QFETCH(QJsonArray, results);

    RawClient client(server->fullServerName());
    QVERIFY(client.socket.waitForConnected(5000));
    client.send(requests);
    QTRY_COMPARE_WITH_TIMEOUT(client.answers.size(), results.size(), 10000);
    for (int i = 0; i < results.size(); ++i) {
        // The id shows that the answers kept the order of the requests, and the data that each
        // carries its own result.
        QCOMPARE(client.answers.at(i).value(QLatin1String("id")).toInt(), i);
        QCOMPARE(client.answers.at(i).value(QLatin1String("data")), results.at(i));
    }
}

void tst_LocalServer::answersLeaveWhileAHandlerRunsAnEventLoopOfItsOwn()
{
    // Another client releases the waiting method only once the first has the answer to
    // the request before it, which was read in the same block.
    RawClient client(server->fullServerName());
    // The release has to come from a second connection, since the first one's later requests are
    // not handled while its method waits.
    RawClient releaser(server->fullServerName());
    QVERIFY(client.socket.waitForConnected(5000));
    QVERIFY(releaser.socket.waitForConnected(5000));
    // If the host kept answer 1 back until it was done with the whole block, nobody would send the
    // release, and the method would give up after 10 seconds and return false.
    client.onAnswer = [&releaser](const QJsonObject &answer) {
        if (answer.value(QLatin1String("id")).toInt() == 1)
            releaser.send({RawClient::call(3, "release")});
    };
    client.send({RawClient::call(1, "add", {1, 2}), RawClient::call(2, "waitForRelease")});
    // Longer than the 10 seconds after which waitForRelease() gives up, so that a release that did
    // not come shows as a false result below and not as a missing answer.
    QTRY_COMPARE_WITH_TIMEOUT(client.answers.size(), 2, 15000);

    QCOMPARE(client.answers.at(0).value(QLatin1String("id")).toInt(), 1);
    QCOMPARE(client.answers.at(1).value(QLatin1String("id")).toInt(), 2);
    QCOMPARE(client.answers.at(1).value(QLatin1String("data")), QJsonValue(true));
    // Lets the releaser's own request be answered before both clients go out of scope.
    QTRY_COMPARE(releaser.answers.size(), 1);
}

void tst_LocalServer::aClientThatStopsReadingIsDisconnected()
{
    // The signal is the first chance to reach a client's transport, before it has any answers to
    // write. 1 << 20 is the 1048576 that the expected warning names. The connection ends with the
    // server in cleanup().
    connect(server.get(), &QTarvelLocalServer::clientConnected, this,
        [](QTarvelLocalSocketTransport *transport) {
            transport->setMaxOutgoingBufferSize(1 << 20);
        });
    RawClient reader(server->fullServerName());
    RawClient stalled(server->fullServerName());
    QVERIFY(reader.socket.waitForConnected(5000));
    QVERIFY(stalled.socket.waitForConnected(5000));
    // Qt reads no more than this for the client, and the kernel's buffers fill up.
    stalled.socket.setReadBufferSize(1);

    WarningCatcher catcher;
    // 64 answers of 64 KiB make 4 MiB, four times the limit, which leaves room for what the
    // kernel's buffers take before output starts to pile up in the host.
    const QString text(64 << 10, QLatin1Char('x'));
    QByteArrayList requests;
    for (int i = 0; i < 64; ++i)
        requests.append(RawClient::call(i, "echo", {text}));
    stalled.send(requests);
    QTRY_COMPARE_WITH_TIMEOUT(stalled.socket.state(), QLocalSocket::UnconnectedState, 10000);
    // The whole list is compared, so a second warning for the same client would fail the test too.
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelLocalSocketTransport: closing the connection of a "
                                    "client that does not read what it is sent (limit: "
                                    "1048576 bytes)")});

    // The other client does not notice.
    reader.send({RawClient::call(7, "add", {3, 4})});
    QTRY_COMPARE(reader.answers.size(), 1);
    QCOMPARE(reader.answers.first().value(QLatin1String("data")), QJsonValue(7));
}

void tst_LocalServer::aShortWriteLosesNothing_data()
{
    QTest::addColumn<int>("cap");
    QTest::addColumn<bool>("oneBlock");

    // The caps lie around the four bytes of a frame's header: nothing, inside it, its exact end,
    // one byte past it, and well into a message. These are the places where the count of bytes
    // left over could go wrong.
    const QVector<QPair<const char *, int>> caps {{"the kernel takes nothing", 0},
        {"the kernel takes one byte", 1}, {"the kernel takes part of a header", 3},
        {"the kernel takes a header", 4}, {"the kernel takes a header and a byte", 5},
        {"the kernel takes part of a message", 100}};
    for (const auto &cap : caps) {
        // Each cap makes two rows: one where an answer finds nothing waiting before it, and one
        // where answers follow each other closely and may find the rest of an earlier one.
        QTest::addRow("%s of each answer", cap.first) << cap.second << false;
        QTest::addRow("%s of the answers to a block", cap.first) << cap.second << true;
    }
}

void tst_LocalServer::aShortWriteLosesNothing()
{
#ifndef Q_OS_LINUX
    QSKIP("The transport writes to the descriptor itself on Linux");
#else
    QFETCH(int, cap);
    QFETCH(bool, oneBlock);

    // The transport's socket is the host's end of the connection, the one that answers are written
    // to. The client's end has another descriptor and is not limited.
    connect(server.get(), &QTarvelLocalServer::clientConnected, this,
        [](QTarvelLocalSocketTransport *transport) {
            ShortWrites::descriptor.storeRelease(int(transport->socket()->socketDescriptor()));
        });
    ShortWrites::cap.storeRelease(cap);
    ShortWrites::calls.storeRelease(0);
    RawClient client(server->fullServerName());
    QVERIFY(client.socket.waitForConnected(5000));
    // The client may be connected before the server has announced it. Requests sent earlier than
    // that could be answered with no limit in place.
    QTRY_VERIFY(ShortWrites::descriptor.loadAcquire() >= 0);

    // Answers of several sizes, most of them longer than the cap.
    QByteArrayList requests;
    QJsonArray results;
    for (int i = 0; i < 12; ++i) {
        // Lengths go from 0 to 407 in steps of 37, with the letters a to l, one for each answer. A
        // byte lost, repeated or taken from a neighbour changes a text or breaks the framing after
        // it.
        const QString text(i * 37, QLatin1Char(char('a' + i)));
        requests.append(RawClient::call(i, "echo", {text}));
        results.append(text);
    }
    if (oneBlock) {
        client.send(requests);
    } else {
        // Each one is answered alone, after the answer before it has left.
        for (int i = 0; i < requests.size(); ++i) {
            client.send({requests.at(i)});
            QTRY_COMPARE(client.answers.size(), i + 1);
        }
    }
    QTRY_COMPARE(client.answers.size(), results.size());
    for (int i = 0; i < results.size(); ++i) {
        QCOMPARE(client.answers.at(i).value(QLatin1String("id")).toInt(), i);
        QCOMPARE(client.answers.at(i).value(QLatin1String("data")), results.at(i));
    }
    // Guards the test itself: if the transport's calls did not reach the replacement, all answers
    // would arrive whole and the checks above would prove nothing.
    QVERIFY(ShortWrites::calls.loadAcquire() > 0);
#endif
}

void tst_LocalServer::listensWhereNoOtherUserCanReach_data()
{
#ifdef Q_OS_UNIX
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("name");
    // Where the socket is, {root} standing for the test's folder.
    QTest::addColumn<QString>("expected");
    // Rows that hand a file to another user need chown to a foreign id, which takes root. The test
    // skips them otherwise.
    QTest::addColumn<bool>("needsRoot");

    const QString uid = QString::number(qulonglong(::geteuid()));
    // The folder's name holds the user's id, so that each user has one of their own in a temporary
    // folder that all share.
    const QString inTemporary
        = QStringLiteral("{root}/tmp/qttarvel-") + uid + QLatin1String("/calc");
    const Setup nothing = [](const QString &) { return true; };
    // Returns a Setup that does its work later, when the row runs: the root is not known yet, and
    // the variable must be set after useFolders() has cleared it. Mode and owner are captured by
    // value because this function has returned by then.
    const auto runtimeDirectory = [](mode_t mode, uid_t owner) {
        return Setup([mode, owner](const QString &root) {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QLatin1String("/run")));
            return makeDirectory(root + QLatin1String("/run"), mode, owner);
        });
    };

    QTest::newRow(
        "a name, with no runtime directory: a folder of the user's in the temporary folder")
        << nothing << QStringLiteral("calc") << inTemporary << false;
    QTest::newRow("a name, with a runtime directory of the user's alone: in it")
        << runtimeDirectory(0700, ::geteuid()) << QStringLiteral("calc")
        << QStringLiteral("{root}/run/calc") << false;
    // Reading and searching by the group is enough to pass the directory over. The server does not
    // fail then but falls back to its folder in the temporary one.
    QTest::newRow("a name, with a runtime directory open to the group: not in it")
        << runtimeDirectory(0750, ::geteuid()) << QStringLiteral("calc") << inTemporary << false;
    QTest::newRow("a name, with a runtime directory of another user: not in it")
        << runtimeDirectory(0700, otherUser) << QStringLiteral("calc") << inTemporary << true;
    // A leftover file makes bind() fail with "address in use" even though nobody listens, so the
    // server has to clear it away before it can take the path.
    QTest::newRow("a name whose socket a host that crashed left behind: replaced") << Setup(
        [uid](const QString &root) {
            const QString directory = root + QLatin1String("/tmp/qttarvel-") + uid;
            return makeDirectory(directory, 0700)
                && leaveSocket(directory + QLatin1String("/calc"));
        }) << QStringLiteral("calc") << inTemporary << false;
    // Here the caller chose the folder, and 0755 will do: others can look into it but cannot add,
    // remove or rename anything.
    QTest::newRow("a full path in a folder of the user's") << Setup([](const QString &root) {
        return makeDirectory(root + QLatin1String("/own"), 0755);
    }) << QStringLiteral("{root}/own/calc") << QStringLiteral("{root}/own/calc")
                                                           << false;
    // In a sticky folder others may add files but not remove or rename this one. As the socket
    // there already belongs to the user, nobody else can have put it there.
    QTest::newRow("a full path with a socket of the user's in a sticky folder open to all")
        << Setup([](const QString &root) {
               return makeDirectory(root + QLatin1String("/shared"), 01777)
                   && leaveSocket(root + QLatin1String("/shared/calc"));
           })
        << QStringLiteral("{root}/shared/calc") << QStringLiteral("{root}/shared/calc") << false;
#endif
}

void tst_LocalServer::listensWhereNoOtherUserCanReach()
{
#ifndef Q_OS_UNIX
    QSKIP("Local sockets are named pipes on Windows");
#else
    QFETCH(Setup, setup);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QFETCH(bool, needsRoot);
    if (needsRoot && ::geteuid() != 0)
        QSKIP("Making files of another user takes root");
    // The order counts: useFolders() makes the root and clears the variables, the Setup builds on
    // both, and listen() then looks at the result.
    QVERIFY(useFolders());
    const QString root = folders->path();
    QVERIFY(setup(root));
    name.replace(QLatin1String("{root}"), root);
    expected.replace(QLatin1String("{root}"), root);

    // A server of its own, since the one from init() has been listening since before the folders
    // and variables changed.
    QTarvelLocalServer host(channel.get());
    QVERIFY2(host.listen(name), qPrintable(host.errorString()));
    QCOMPARE(host.fullServerName(), expected);
    // The name stays as it was given, while fullServerName() is the path it led to. Clients have
    // to connect to the latter.
    QCOMPARE(host.serverName(), name);
    const FileState directory = fileState(QFileInfo(expected).path());
    QCOMPARE(directory.owner, ::geteuid());
    // A folder that the server picks for a plain name must be exactly 0700. For a full path the
    // mode is the one that the Setup gave it, 0755 or 01777, so there only the owner is checked.
    if (!name.startsWith(QLatin1Char('/')))
        QCOMPARE(directory.mode & 07777, mode_t(0700));
    QCOMPARE(fileState(expected).owner, ::geteuid());

    // A real call through the path shows that the host serves there, which the file's presence
    // alone would not.
    QSignalSpy connected(&host, &QTarvelLocalServer::clientConnected);
    RawClient client(host.fullServerName());
    QVERIFY(client.socket.waitForConnected(5000));
    QTRY_COMPARE(connected.size(), 1);
    client.send({RawClient::call(1, "add", {2, 3})});
    QTRY_COMPARE(client.answers.size(), 1);
    QCOMPARE(client.answers.first().value(QLatin1String("data")), QJsonValue(5));

    host.close();
    // Closing takes the file away, so the next server does not meet a leftover.
    QVERIFY(!fileState(expected).exists);
#endif
}

void tst_LocalServer::aNameTakenInTheTemporaryFolderIsNotUsed()
{
#ifndef Q_OS_UNIX
    QSKIP("Local sockets are named pipes on Windows");
#else
    if (::geteuid() != 0)
        QSKIP("Making files of another user takes root");
    // Another user listens first where QLocalServer would put the name.
    QVERIFY(useFolders());
    const QString taken = folders->path() + QLatin1String("/tmp/calc");
    // Really listens, so a client that was led to this path would be accepted and not just fail to
    // connect.
    QLocalServer squatter;
    QVERIFY(squatter.listen(taken));
    // Changes only the owner of the file; the squatter goes on listening behind it.
    QCOMPARE(::chown(QFile::encodeName(taken).constData(), otherUser, otherUser), 0);

    QTarvelLocalServer host(channel.get());
    QVERIFY2(host.listen(QStringLiteral("calc")), qPrintable(host.errorString()));
    QVERIFY(host.fullServerName() != taken);
    // Connects by the full path that the host reports. The plain name would lead a QLocalSocket to
    // the taken path.
    RawClient client(host.fullServerName());
    QVERIFY(client.socket.waitForConnected(5000));
    client.send({RawClient::call(1, "echo", {QStringLiteral("secret")})});
    QTRY_COMPARE(client.answers.size(), 1);
    // No connection waits at the squatter, so the text that was sent went to the host alone. The
    // check after it shows that the foreign socket was not removed either.
    QVERIFY(!squatter.hasPendingConnections());
    QCOMPARE(fileState(taken).owner, otherUser);
#endif
}

void tst_LocalServer::pathsOthersCouldHaveTakenAreRefused_data()
{
#ifdef Q_OS_UNIX
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("name");
    // Why listen() refuses, {root} standing for the test's folder.
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("needsRoot");

    // Holds {root} as text, for the expected messages. The lambda below builds the same path from
    // the real root, for the Setups that make the folder.
    const QString privateDirectory
        = QStringLiteral("{root}/tmp/qttarvel-") + QString::number(qulonglong(::geteuid()));
    const QString uid = QString::number(qulonglong(::geteuid()));
    const auto inTemporary = [uid](const QString &root) -> QString {
        return root + QLatin1String("/tmp/qttarvel-") + uid;
    };

    QTest::newRow("a name, when another user made the private folder first")
        << Setup([inTemporary](const QString &root) {
               return makeDirectory(inTemporary(root), 0700, otherUser);
           })
        << QStringLiteral("calc")
        << QStringLiteral("the directory %1 belongs to another user").arg(privateDirectory) << true;
    // 0711 gives others no more than the right to pass through, and even that is refused: with it
    // they could reach a socket inside by its name.
    QTest::newRow("a name, when the private folder is open to others")
        << Setup([inTemporary](
                     const QString &root) { return makeDirectory(inTemporary(root), 0711); })
        << QStringLiteral("calc")
        << QStringLiteral("the directory %1 is open to other users").arg(privateDirectory) << false;
    // The link leads to a folder that is the user's own and closed to others, so it is the link
    // alone that makes the server refuse.
    QTest::newRow("a name, when a link stands in place of the private folder")
        << Setup([inTemporary](const QString &root) {
               const QString target = root + QLatin1String("/elsewhere");
               return makeDirectory(target, 0700)
                   && ::symlink(QFile::encodeName(target).constData(),
                          QFile::encodeName(inTemporary(root)).constData())
                   == 0;
           })
        << QStringLiteral("calc") << QStringLiteral("%1 is not a directory").arg(privateDirectory)
        << false;
    QTest::newRow("a full path where another user's socket is")
        << Setup([](const QString &root) {
               return makeDirectory(root + QLatin1String("/shared"), 01777)
                   && leaveSocket(root + QLatin1String("/shared/calc"), otherUser);
           })
        << QStringLiteral("{root}/shared/calc")
        << QStringLiteral("{root}/shared/calc belongs to another user") << true;
    QTest::newRow("a full path in a folder of another user")
        << Setup([](const QString &root) {
               return makeDirectory(root + QLatin1String("/theirs"), 0755, otherUser);
           })
        << QStringLiteral("{root}/theirs/calc")
        << QStringLiteral("the directory {root}/theirs belongs to another user") << true;
    // Without the sticky bit anyone could remove the socket and put another in its place. The same
    // rights with the sticky bit are accepted where the user's own socket is already there.
    QTest::newRow("a full path in a folder that anyone may change")
        << Setup([](const QString &root) {
               return makeDirectory(root + QLatin1String("/open"), 0777);
           })
        << QStringLiteral("{root}/open/calc")
        << QStringLiteral("the directory {root}/open is open to other users") << false;
    // A leftover socket is replaced, but a plain file may hold something of value and has to stay.
    // Its four bytes are read back at the end of the test.
    QTest::newRow("a full path where a file of the user's is") << Setup([](const QString &root) {
        QFile file(root + QLatin1String("/notes"));
        return file.open(QIODevice::WriteOnly) && file.write("keep") == 4;
    }) << QStringLiteral("{root}/notes") << QStringLiteral("{root}/notes is not a socket")
                                                               << false;
#endif
}

void tst_LocalServer::pathsOthersCouldHaveTakenAreRefused()
{
#ifndef Q_OS_UNIX
    QSKIP("Local sockets are named pipes on Windows");
#else
    QFETCH(Setup, setup);
    QFETCH(QString, name);
    QFETCH(QString, problem);
    QFETCH(bool, needsRoot);
    if (needsRoot && ::geteuid() != 0)
        QSKIP("Making files of another user takes root");
    QVERIFY(useFolders());
    const QString root = folders->path();
    QVERIFY(setup(root));
    name.replace(QLatin1String("{root}"), root);
    problem.replace(QLatin1String("{root}"), root);
    // The path that listen() would use: a full path as it is, and a plain name inside the private
    // folder. For "calc" and the user id 1000 it ends in /tmp/qttarvel-1000/calc.
    const QString path = name.startsWith(QLatin1Char('/')) ? name
                                                           : root + QLatin1String("/tmp/qttarvel-")
            + QString::number(qulonglong(::geteuid())) + QLatin1Char('/') + name;
    // Taken after the Setup and before listen(). Where a row has only a bad folder and no socket,
    // exists is false, and the comparison below then shows that no socket was made in it.
    const FileState before = fileState(path);

    QTarvelLocalServer host(channel.get());
    WarningCatcher catcher;
    QVERIFY(!host.listen(name));
    // The same problem is told twice, with a different beginning each time: once as a warning and
    // once in errorString().
    QCOMPARE(catcher.take(),
        QStringList {QLatin1String("QTarvelLocalServer: refused to listen: ") + problem});
    QCOMPARE(host.errorString(), QLatin1String("QTarvelLocalServer::listen: ") + problem);
    QVERIFY(!host.isListening());
    QCOMPARE(host.fullServerName(), QString());

    // What was at the path is left as it was.
    const FileState after = fileState(path);
    QCOMPARE(after.exists, before.exists);
    QCOMPARE(after.mode, before.mode);
    QCOMPARE(after.owner, before.owner);
    // Owner and mode would look the same had the file been emptied, so its content is compared as
    // well.
    if (problem.endsWith(QLatin1String("is not a socket"))) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    }
#endif
}

void tst_LocalServer::unfinishedMessagesShareABudget_data()
{
    QTest::addColumn<int>("clients");
    QTest::addColumn<bool>("oneRefused");

    // Each sends 600 KiB of a 700 KiB message, well within the 8 MiB of one message.
    QTest::newRow("one unfinished message within the budget passes") << 1 << false;
    QTest::newRow("two that pass it together: one client is disconnected") << 2 << true;
}

void tst_LocalServer::unfinishedMessagesShareABudget()
{
    QFETCH(int, clients);
    QFETCH(bool, oneRefused);

    // 1 MiB, or 1048576 bytes. One part of 600 KiB is 614400 bytes and fits; two make 1228800 and
    // do not.
    server->setMaxUnfinishedIncomingBytes(1 << 20);
    std::vector<std::unique_ptr<RawClient>> senders;
    for (int i = 0; i < clients; ++i) {
        senders.push_back(std::make_unique<RawClient>(server->fullServerName()));
        QVERIFY(senders.back()->socket.waitForConnected(5000));
    }
    RawClient bystander(server->fullServerName());
    QVERIFY(bystander.socket.waitForConnected(5000));
    // All clients have to be known to the server before the parts are sent, so that the budget is
    // shared among them from the start.
    QTRY_COMPARE(server->transports().size(), clients + 1);

    WarningCatcher catcher;
    const QString text(700 << 10, QLatin1Char('x'));
    const QByteArray frame = RawClient::frame(RawClient::call(1, "echo", {text}));
    const int part = 600 << 10;
    for (const auto &sender : senders)
        sender->sendBytes(frame.left(part));
    // The host decides which of the two has to go, depending on whose bytes it reads, so the test
    // asks whether any one of them was closed.
    const auto isClosed = [](const std::unique_ptr<RawClient> &client) {
        return client->socket.state() == QLocalSocket::UnconnectedState;
    };
    if (oneRefused) {
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(senders.cbegin(), senders.cend(), isClosed), 10000);
        QCOMPARE(catcher.take(),
            QStringList {QStringLiteral("QTarvelLocalSocketTransport: closing the connection of "
                                        "a client that would take the unfinished messages of "
                                        "all clients past the server's budget (limit: 1048576 "
                                        "bytes)")});
    }
    // The others finish their messages and are answered, as is a client that sends little.
    for (const auto &sender : senders) {
        if (isClosed(sender))
            continue;
        // The bytes of the closed client no longer count, so the remaining one has room for its
        // last 100 KiB or so and gets its whole text back.
        sender->sendBytes(frame.mid(part));
        QTRY_COMPARE_WITH_TIMEOUT(sender->answers.size(), 1, 10000);
        QCOMPARE(sender->answers.first().value(QLatin1String("data")), QJsonValue(text));
    }
    // Counted after the others have finished, so a client closed while it sent its rest would be
    // noticed here.
    QCOMPARE(std::count_if(senders.cbegin(), senders.cend(), isClosed), oneRefused ? 1 : 0);
    bystander.send({RawClient::call(2, "add", {1, 2})});
    QTRY_COMPARE(bystander.answers.size(), 1);
    // In the row with one client this also shows that a message within the budget causes no
    // warning at all.
    QCOMPARE(catcher.take(), QStringList());
}

void tst_LocalServer::clientsThatHoldOnAreTimedOut_data()
{
    QTest::addColumn<int>("messageTimeout");
    QTest::addColumn<int>("idleTimeout");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("warning");

    const QByteArray frame = RawClient::frame(RawClient::call(1, "add", {1, 2}));
    // Everything but the last byte has come, so the length is known and the message is still not
    // complete. Each row gives 300 ms to the timeout it is about, and 0 or 30 seconds to the
    // other, so that the warning can name just one.
    QTest::newRow("a message begun and not finished")
        << 300 << 0 << frame.left(frame.size() - 1)
        << QStringLiteral("QTarvelLocalSocketTransport: closing the connection of a client that "
                          "takes too long to finish a message (limit: 300 ms)");
    // Two of the header's four bytes do not give a length yet, so the time has to count from the
    // first byte and not from a complete header.
    QTest::newRow("a header begun and not finished")
        << 300 << 0 << frame.left(2)
        << QStringLiteral("QTarvelLocalSocketTransport: closing the connection of a client that "
                          "takes too long to finish a message (limit: 300 ms)");
    QTest::newRow("a client that sends nothing, with an idle timeout")
        << 0 << 300 << QByteArray()
        << QStringLiteral("QTarvelLocalSocketTransport: closing the connection of a client that "
                          "has sent nothing for too long (limit: 300 ms)");
    // The message is complete, so its own limit of 30 seconds no longer applies, and it is the
    // silence after it that ends the connection.
    QTest::newRow("a client that sends a message, then nothing")
        << 30000 << 300 << frame
        << QStringLiteral("QTarvelLocalSocketTransport: closing the connection of a client that "
                          "has sent nothing for too long (limit: 300 ms)");
}

void tst_LocalServer::clientsThatHoldOnAreTimedOut()
{
    QFETCH(int, messageTimeout);
    QFETCH(int, idleTimeout);
    QFETCH(QByteArray, sent);
    QFETCH(QString, warning);

    // The defaults are checked on the untouched server, before the row's values replace them.
    QCOMPARE(
        server->incomingMessageTimeout(), int(QTarvelLocalServer::DefaultIncomingMessageTimeout));
    QCOMPARE(server->idleTimeout(), 0);
    // Both are set before the client connects, so its transport has them from its first moment.
    server->setIncomingMessageTimeout(messageTimeout);
    server->setIdleTimeout(idleTimeout);
    QSignalSpy left(server.get(), &QTarvelLocalServer::clientDisconnected);
    RawClient client(server->fullServerName());
    QVERIFY(client.socket.waitForConnected(5000));

    WarningCatcher catcher;
    client.sendBytes(sent);
    // The client does nothing to leave, so a change of state means that the host closed the
    // connection.
    QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QLocalSocket::UnconnectedState, 10000);
    QCOMPARE(catcher.take(), QStringList {warning});
    QTRY_COMPARE(left.size(), 1);
    // The server lets go of the transport once it has told that the client left.
    QVERIFY(server->transports().isEmpty());
}

// Answers of 4 MiB pass a limit of 64 KiB for the client and one of 128 KiB for the whole server,
// as long as the client keeps reading.
void tst_LocalServer::aLargeAnswerReachesAClientThatReads()
{
    // The limit is measured before a write: an answer far larger than it still leaves.
    connect(server.get(), &QTarvelLocalServer::clientConnected, this,
        [](QTarvelLocalSocketTransport *transport) {
            transport->setMaxOutgoingBufferSize(64 << 10);
        });
    server->setMaxUnreadOutgoingBytes(128 << 10);
    RawClient client(server->fullServerName());
    QVERIFY(client.socket.waitForConnected(5000));

    WarningCatcher catcher;
    const QString text(4 << 20, QLatin1Char('x'));
    // The next request is sent after the answer before it has arrived in full, so little or
    // nothing is unread when the limits are looked at again. Three requests at once would test
    // something else.
    for (int id = 0; id < 3; ++id) {
        client.send({RawClient::call(id, "echo", {text})});
        QTRY_COMPARE_WITH_TIMEOUT(client.answers.size(), id + 1, 10000);
        QCOMPARE(client.answers.last().value(QLatin1String("data")), QJsonValue(text));
    }
    QCOMPARE(client.socket.state(), QLocalSocket::ConnectedState);
    QCOMPARE(catcher.take(), QStringList());
}

void tst_LocalServer::clientsAreCappedByTheDescriptorLimit()
{
#ifndef Q_OS_UNIX
    QSKIP("The limit of open files is a Unix one");
#else
    rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // 64 descriptors are left to the rest of the process: room for two clients here.
    rlimit lowered = saved;
    // Of 66 descriptors 64 are set aside, which leaves 2. Only the soft limit goes down; the hard
    // one stays, so that the process may raise it again without being root.
    lowered.rlim_cur = 64 + 2;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // A failed QCOMPARE returns from the function at once. The guard restores the limit on that
    // way out too, or later tests would run short of descriptors.
    const auto restore = qScopeGuard([&saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });

    server->setMaxClients(1000);
    // The setter takes 1000 without complaint, but what the server reports, and keeps to, is what
    // the descriptors allow.
    QCOMPARE(server->maxClients(), 2);
    RawClient first(server->fullServerName());
    RawClient second(server->fullServerName());
    QTRY_COMPARE(server->transports().size(), 2);

    WarningCatcher catcher;
    RawClient third(server->fullServerName());
    QTRY_COMPARE(third.socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(catcher.take(),
        QStringList {QStringLiteral("QTarvelLocalServer: refused a client: the server already "
                                    "serves 2 clients")});
    // Refusing the third client has done no harm to one already served.
    first.send({RawClient::call(1, "add", {1, 2})});
    QTRY_COMPARE(first.answers.size(), 1);
#endif
}

// Runs the tests with a QCoreApplication, which gives the sockets and timers their event loop
// without needing a display.
QTEST_GUILESS_MAIN(tst_LocalServer)

void tst_LocalServer::inputWaitsWhileAHandlerRunsAnEventLoopOfItsOwn()
{
    // While a method runs an event loop of its own, its client's further requests are not
    // handled; what the client keeps sending must wait in the system's buffers, not pile
    // up in the host's memory.
    QSignalSpy connected(server.get(), &QTarvelLocalServer::clientConnected);
    RawClient flooder(server->fullServerName());
    // The releaser connects only after this, so the first announced transport is surely the
    // flooder's, and hostSide is the host's end of the connection to be watched.
    QTRY_COMPARE(connected.size(), 1);
    QLocalSocket *hostSide
        = connected.first().first().value<QTarvelLocalSocketTransport *>()->socket();
    RawClient releaser(server->fullServerName());
    QVERIFY(releaser.socket.waitForConnected(5000));

    // The test's own code runs inside the method's event loop from now on: it watches
    // the flood from a timer until the system takes no more of the 32 MiB, then releases.
    qint64 unsent = -1;
    int steadyTurns = 0;
    // Stays at -1 until it has been measured, which is what the wait below looks for.
    qint64 unreadWhileWaiting = -1;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        const qint64 now = flooder.socket.bytesToWrite();
        // Five ticks in a row with the same count, about 100 ms, are taken to mean that the flood
        // has come to a stop.
        steadyTurns = now == unsent ? steadyTurns + 1 : 0;
        unsent = now;
        if (steadyTurns < 5)
            return;
        // Stopped first, so that the measurement and the release happen once. The bytes are
        // counted before the release, as the host starts to read again after it.
        watch.stop();
        unreadWhileWaiting = hostSide->bytesAvailable();
        releaser.send({RawClient::call(0, "release")});
    });
    // The timer cannot fire before the requests are sent, since the event loop does not turn until
    // the QTRY macro below.
    watch.start(20);
    const QString text(256 << 10, QLatin1Char('x'));
    // The waiting method comes first in the block, so all 128 echoes behind it have to wait.
    QByteArrayList requests {RawClient::call(0, "waitForRelease")};
    for (int i = 1; i <= 128; ++i)
        requests.append(RawClient::call(i, "echo", {text}));
    flooder.send(requests);

    QTRY_VERIFY_WITH_TIMEOUT(unreadWhileWaiting >= 0, 10000);
    // The host may have read ahead a little, but 1 MiB is a small part of the 32 MiB on offer. A
    // host that kept on reading would go far beyond it.
    QVERIFY2(unreadWhileWaiting <= 1 << 20,
        qPrintable(QStringLiteral("the host held %1 bytes unread").arg(unreadWhileWaiting)));

    // Released, the host reads and answers everything that waited.
    QTRY_COMPARE_WITH_TIMEOUT(flooder.answers.size(), 129, 20000);
    // True means that the release ended the wait. After the 10 seconds it would be false.
    QCOMPARE(flooder.answers.at(0).value(QLatin1String("data")), QJsonValue(true));
    QCOMPARE(flooder.answers.last().value(QLatin1String("data")), QJsonValue(text));
}

void tst_LocalServer::settings_data()
{
    QTest::addColumn<bool>("ofServer");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QStringList>("warnings");

    // Keeps byte counts as qint64 in the QVariant, whatever type the constant has; a plain
    // QVariant(8) holds an int.
    const auto bytes = [](qint64 value) { return QVariant::fromValue(value); };
    QTest::newRow("message size") << false << QByteArray("maxIncomingMessageSize") << bytes(1024)
                                  << bytes(1024) << QStringList();
    // 1 << 40 is far beyond an int, so the setting stops at 2147483647 - 8 = 2147483639. It is
    // adjusted without a warning, unlike the negative values below, which are ignored with one.
    QTest::newRow("a message size past what a QByteArray holds is bounded")
        << false << QByteArray("maxIncomingMessageSize") << bytes(qint64(1) << 40)
        << bytes(std::numeric_limits<int>::max() - 8) << QStringList();
    QTest::newRow("nesting depth")
        << false << QByteArray("maxNestingDepth") << QVariant(8) << QVariant(8) << QStringList();
    // An ignored value leaves the setting as it was, here at its default, and the warning repeats
    // the number that was given.
    QTest::newRow("a negative nesting depth is ignored")
        << false << QByteArray("maxNestingDepth") << QVariant(-2)
        << QVariant(int(QTarvelAbstractTransport::DefaultMaxNestingDepth))
        << QStringList {QStringLiteral(
               "QTarvelLocalSocketTransport: ignored a maxNestingDepth below 1 (-2)")};
    QTest::newRow("a negative output buffer is ignored")
        << false << QByteArray("maxOutgoingBufferSize") << bytes(-1)
        << bytes(QTarvelLocalSocketTransport::DefaultMaxOutgoingBufferSize)
        << QStringList {QStringLiteral(
               "QTarvelLocalSocketTransport: ignored a negative maxOutgoingBufferSize (-1)")};
    QTest::newRow("clients") << true << QByteArray("maxClients") << QVariant(10) << QVariant(10)
                             << QStringList();
    // Sets the value that the server already has, the case where nothing changes.
    QTest::newRow("the count of clients it has")
        << true << QByteArray("maxClients") << QVariant(int(QTarvelLocalServer::DefaultMaxClients))
        << QVariant(int(QTarvelLocalServer::DefaultMaxClients)) << QStringList();
}

void tst_LocalServer::settings()
{
    QFETCH(bool, ofServer);
    QFETCH(QByteArray, name);
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    QFETCH(QStringList, warnings);

    // The settings do not need a connection, so the transport is made without a socket.
    QTarvelLocalSocketTransport transport(nullptr);
    // The two branches have different pointer types, and the cast gives the conditional a common
    // one. The server comes from init() and the transport was just made, so both start from their
    // defaults.
    checkSetting(ofServer ? static_cast<QObject *>(server.get()) : &transport, name.constData(),
        value, expected, warnings);
}

#include "tst_localserver.moc"
