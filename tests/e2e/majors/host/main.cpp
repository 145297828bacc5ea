// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// A host whose object "values" holds and returns values of the kinds that Qt 5 and Qt 6
// treat differently (integer widths, flags, strings, containers, JSON values, numbers
// that JSON writes in more than one way), published over a QTarvelWebSocketServer on
// 127.0.0.1. Prints its URL as one line when it is ready; quits when standard input
// closes.

#include <QtTarvel/QTarvel>
#include <QtTarvel/QTarvelReply>
#include <QtTarvelWebSockets/QTarvelWebSocketServer>

#include "testhost.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

// Serves one Values object whose properties, methods and signals carry many Qt and C++ types over
// the channel, so a client can check how each one crosses it. The property fields share a single
// change signal, while the echo, pick and arithmetic methods work on their arguments alone. Child
// supplies the object type, both as a constant property and as the result of makeChild. In main
// the type registrations come first, then the object, then the listening server, and the URL is
// announced last because its port is known only after listening succeeds.
class Child : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ objectName CONSTANT)
public:
    using QObject::QObject;
};

// MEMBER properties have no handwritten accessors: the code moc generates reads and writes the
// field directly and emits changed only when the written value differs. Since the properties share
// that signal, an emission does not tell which of them changed.
class Values : public QObject
{
    Q_OBJECT
    Q_PROPERTY(short small MEMBER m_small NOTIFY changed)
    Q_PROPERTY(qlonglong big MEMBER m_big NOTIFY changed)
    Q_PROPERTY(uint count MEMBER m_count NOTIFY changed)
    Q_PROPERTY(double ratio MEMBER m_ratio NOTIFY changed)
    Q_PROPERTY(float rough MEMBER m_rough NOTIFY changed)
    Q_PROPERTY(QString text MEMBER m_text NOTIFY changed)
    Q_PROPERTY(QStringList words MEMBER m_words NOTIFY changed)
    Q_PROPERTY(QVariantList mixed MEMBER m_mixed NOTIFY changed)
    Q_PROPERTY(QVariantMap table MEMBER m_table NOTIFY changed)
    Q_PROPERTY(QVariant anything MEMBER m_anything NOTIFY changed)
    Q_PROPERTY(QJsonValue json MEMBER m_json NOTIFY changed)
    Q_PROPERTY(Mode mode MEMBER m_mode NOTIFY changed)
    Q_PROPERTY(Options options READ options WRITE setOptions NOTIFY changed)
    Q_PROPERTY(QByteArray bytes MEMBER m_bytes NOTIFY changed)
    Q_PROPERTY(QUrl address MEMBER m_address NOTIFY changed)
    Q_PROPERTY(Child *child READ child CONSTANT)
public:
    // The values must stay consecutive from 0, because following() steps through them modulo 3.
    enum Mode { Idle, Running, Stopped };
    Q_ENUM(Mode)
    enum Option { NoOption = 0x0, Loud = 0x1, Fast = 0x2, Safe = 0x4 };
    Q_DECLARE_FLAGS(Options, Option)
    Q_FLAG(Options)

    Values() { m_child.setObjectName(QStringLiteral("first child")); }
    // The child is a member, not a heap object, so it lives as long as Values and must not be
    // deleted through this pointer.
    Child *child() { return &m_child; }
    Options options() const { return m_options; }
    void setOptions(Options options)
    {
        // Writing the current value again stays silent, which matches what the MEMBER properties
        // do.
        if (options != m_options) {
            m_options = options;
            Q_EMIT changed();
        }
    }

    Q_INVOKABLE QVariant echo(const QVariant &value) const { return value; }
    Q_INVOKABLE QJsonValue echoJson(const QJsonValue &value) const { return value; }
    Q_INVOKABLE double half(double value) const { return value / 2; }
    Q_INVOKABLE qlonglong twice(qlonglong value) const { return value * 2; }
    // The minus works on a promoted int. With a 16-bit short, -32768 becomes 32768 and the cast
    // wraps it back to -32768.
    Q_INVOKABLE short negate(short value) const { return short(-value); }
    Q_INVOKABLE uint unsignedOf(uint value) const { return value; }
    // The parameter type does the rounding: 0.1 narrows to the nearest float, which reads as about
    // 0.100000001490116 once widened to double.
    Q_INVOKABLE float rounded(float value) const { return value; }
    Q_INVOKABLE QString joined(const QStringList &words) const
    {
        return words.join(QLatin1Char('+'));
    }
    // Qualified: Qt 5 knows the parameter type only by the name it was registered under.
    Q_INVOKABLE Values::Mode following(Values::Mode mode) const { return Mode((mode + 1) % 3); }
    Q_INVOKABLE Values::Options combined(Values::Options a, Values::Options b) const
    {
        // Flags combine bitwise, so Loud (0x1) and Safe (0x4) give 0x5, and a flag present in both
        // operands counts once.
        return a | b;
    }
    Q_INVOKABLE QString typeOf(const QVariant &value) const
    {
        // Names the type the argument has on arrival in the host. An invalid variant has a null
        // type name, which gives an empty string.
        return QString::fromLatin1(value.typeName());
    }

    // Overloads that a call by name chooses between by its arguments.
    Q_INVOKABLE QString pick(int) const { return QStringLiteral("int"); }
    Q_INVOKABLE QString pick(double) const { return QStringLiteral("double"); }
    Q_INVOKABLE QString pick(bool) const { return QStringLiteral("bool"); }
    Q_INVOKABLE QString pick(const QString &) const { return QStringLiteral("QString"); }
    Q_INVOKABLE QString pick(const QVariantList &) const { return QStringLiteral("QVariantList"); }
    Q_INVOKABLE QString pick(const QVariantMap &) const { return QStringLiteral("QVariantMap"); }
    Q_INVOKABLE QString pick(Values::Options) const { return QStringLiteral("Options"); }
    Q_INVOKABLE QString pick(QObject *) const { return QStringLiteral("QObject*"); }
    // No pickNumber overload takes int or double, so an argument of either type has no exact match
    // and must be fitted to one of these three.
    Q_INVOKABLE QString pickNumber(short) const { return QStringLiteral("short"); }
    Q_INVOKABLE QString pickNumber(qlonglong) const { return QStringLiteral("qlonglong"); }
    Q_INVOKABLE QString pickNumber(float) const { return QStringLiteral("float"); }

    // Host values of every width and kind, as a method returns them.
    Q_INVOKABLE QVariantMap samples() const
    {
        // Narrow types go through fromValue because the QVariant constructor would promote a short
        // or char to int. The integers around 1 << 60 and 9007199254740993 (2^53 + 1) exceed what
        // a double holds exactly; the latter would round to 9007199254740992. The map orders its
        // entries by key, not as listed here.
        return {
            {QStringLiteral("short"), QVariant::fromValue(short(-3))},
            {QStringLiteral("ushort"), QVariant::fromValue(ushort(65535))},
            {QStringLiteral("char"), QVariant::fromValue(char('x'))},
            {QStringLiteral("uchar"), QVariant::fromValue(uchar(200))},
            {QStringLiteral("schar"), QVariant::fromValue(qint8(-5))},
            {QStringLiteral("long"), QVariant::fromValue(long(-7))},
            {QStringLiteral("int"), QVariant(-2147483647 - 1)},
            {QStringLiteral("uint"), QVariant(4294967295u)},
            {QStringLiteral("qint64 big"), QVariant(qint64(1) << 60)},
            {QStringLiteral("qint64 max"), QVariant(std::numeric_limits<qint64>::max())},
            {QStringLiteral("quint64 max"), QVariant(std::numeric_limits<quint64>::max())},
            {QStringLiteral("float"), QVariant(1.1f)},
            {QStringLiteral("double"), QVariant(0.1)},
            {QStringLiteral("not a number"), QVariant(std::numeric_limits<double>::quiet_NaN())},
            {QStringLiteral("infinity"), QVariant(std::numeric_limits<double>::infinity())},
            {QStringLiteral("bool"), QVariant(true)},
            {QStringLiteral("string"), QVariant(QStringLiteral("text"))},
            {QStringLiteral("empty string"), QVariant(QString())},
            {QStringLiteral("bytes"), QVariant(QByteArray("bytes"))},
            {QStringLiteral("string list"),
                QVariant(QStringList {QStringLiteral("a"), QStringLiteral("b")})},
            {QStringLiteral("byte array list"), QVariant::fromValue(QByteArrayList {"a", "b"})},
            {QStringLiteral("int list"), QVariant::fromValue(QList<int> {1, 2, 3})},
            {QStringLiteral("nested"),
                QVariantList {QVariantList {1, QStringLiteral("x")},
                    QVariantMap {{QStringLiteral("k"), 2.5}}}},
            {QStringLiteral("hash"), QVariantHash {{QStringLiteral("h"), short(4)}}},
            {QStringLiteral("url"), QVariant(QUrl(QStringLiteral("http://example.org/a b")))},
            {QStringLiteral("date time"),
                QVariant(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 6), Qt::UTC))},
            {QStringLiteral("date"), QVariant(QDate(2020, 1, 2))},
            {QStringLiteral("mode"), QVariant::fromValue(Running)},
            {QStringLiteral("options"), QVariant::fromValue(Options(Loud | Safe))},
            {QStringLiteral("null"), QVariant::fromValue(nullptr)},
            {QStringLiteral("invalid"), QVariant()},
            {QStringLiteral("json integer"), QVariant::fromValue(QJsonValue(qint64(1) << 60))},
            {QStringLiteral("json array"),
                QVariant::fromValue(QJsonArray {QJsonValue(qint64(9007199254740993)), 1e16})},
            {QStringLiteral("no object"), QVariant::fromValue<QObject *>(nullptr)},
        };
    }

    // count doubles from the bit patterns of a seeded generator, the same on every build.
    Q_INVOKABLE QVariantList numbers(int seed, int count) const
    {
        // The standard fixes this engine's output for a given seed. A negative seed wraps, so -1
        // becomes the largest quint64.
        std::mt19937_64 generator {quint64(seed)};
        QVariantList list;
        // A count of zero or less returns an empty list.
        for (int i = 0; i < count; ++i) {
            // One draw feeds either kind of value. At i = 1, 4, 7 and so on, the top 53 bits,
            // which a double holds exactly, are scaled by a power of two from -100 to 19;
            // otherwise all 64 bits are used as they are.
            const quint64 bits = generator();
            double value;
            // Copying the bytes reinterprets the pattern without breaking aliasing rules. The
            // result can be an infinity, a NaN or a subnormal.
            std::memcpy(&value, &bits, sizeof value);
            // Every third a decimal of moderate size, where most numbers on the wire are.
            if (i % 3 == 1)
                value = std::ldexp(double(bits >> 11), int(bits % 120) - 100);
            list.append(value);
        }
        return list;
    }

    Q_INVOKABLE QObject *makeChild(const QString &name)
    {
        // Parented to Values, so the child is freed with it at the latest; each call adds another.
        auto *child = new Child(this);
        // The name is set before the child is handed out, because its name property is declared
        // CONSTANT and has no change signal.
        child->setObjectName(name);
        return child;
    }

    Q_INVOKABLE void fire() { Q_EMIT fired(m_small, m_big, m_rough, m_table, m_text, m_options); }
    // Emits the change signal although no property has changed.
    Q_INVOKABLE void touch() { Q_EMIT changed(); }
    // Calls that answer later: one reports its value as progress, then answers twice it
    // once the progress has gone out; the other waits until it is cancelled.
    Q_INVOKABLE void slowly(double value)
    {
        // The method returns void; its answer travels through this reply object instead.
        QTarvelReply reply = QTarvel::delayReply();
        reply.progress(QVariantList {value, QStringLiteral("half way")});
        // The lambda holds its own copy of the reply, since the local one is gone when the timer
        // fires. With this as context, the timer does nothing if Values is destroyed first. A
        // value of 4 is answered with 8.
        QTimer::singleShot(150, this, [reply, value]() mutable { reply.resolve(value * 2); });
    }
    Q_INVOKABLE void untilCancelled() { m_waiting.append(QTarvel::delayReply()); }

Q_SIGNALS:
    void changed();
    void fired(short small, qlonglong big, float rough, const QVariantMap &table,
        const QString &text, Values::Options options);

private:
    // Keeps the replies of untilCancelled alive. Nothing in this class resolves or removes them,
    // so the list grows by one per call.
    QList<QTarvelReply> m_waiting;
    short m_small = -2;
    // 2^55 lies beyond the range where a double holds every integer, but as a power of two it is
    // itself exact.
    qlonglong m_big = qlonglong(1) << 55;
    uint m_count = 7;
    double m_ratio = 1e16;
    float m_rough = 0.3f;
    QString m_text = QStringLiteral("hello");
    QStringList m_words {QStringLiteral("one"), QStringLiteral("two")};
    // The last element is an invalid variant, so the list also covers a missing value.
    QVariantList m_mixed {1, QStringLiteral("two"), 3.5, true, QVariant()};
    QVariantMap m_table {
        {QStringLiteral("key"), QStringLiteral("value")}, {QStringLiteral("number"), 0.0001}};
    // Starts as a short, but a write can replace the type along with the value.
    QVariant m_anything = QVariant::fromValue(short(5));
    QJsonValue m_json = QJsonObject {{QStringLiteral("a"), 1}};
    Mode m_mode = Idle;
    Options m_options = Fast;
    QByteArray m_bytes = "raw";
    QUrl m_address = QUrl(QStringLiteral("https://example.org/"));
    Child m_child;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Qt 5 looks these types up by name, so they are registered before the object is published.
    qRegisterMetaType<Values::Mode>();
    qRegisterMetaType<Values::Options>();
    qRegisterMetaType<Child *>();

    // Declared before the channel and the server, so it is destroyed after both and they do not
    // outlive the object they publish.
    Values values;
    QTarvel channel;
    channel.registerObject(QStringLiteral("values"), &values);
    QTarvelWebSocketServer server(&channel);
    // Port 0 lets the system pick a free port, so hosts can run side by side.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }

    TestHost::quitWhenInputCloses();
    TestHost::announce(server.serverUrl().toString());
    return app.exec();
}

#include "main.moc"
