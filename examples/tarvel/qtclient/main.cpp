// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// A command-line client of any host, with the Qt client:
//
//   qtclient <url>                           lists the objects and their properties
//   qtclient <url> <object>.<method> [arg]...  calls a method and prints its result
//   qtclient <url> --watch <object>.<property>  prints the property at every change
//
// <url> is ws://host:port or local:<server name>. Arguments are read as JSON where they
// are JSON (2, true, "text", [1, 2]), as text otherwise. The exit code is 0 on success,
// 1 when the call is refused or the object or member is missing, 2 when the connection
// fails.

#include <QtTarvelClient/QTarvelClient>
#include <QtTarvelClient/QTarvelPendingCall>
#include <QtTarvelClient/QTarvelReplica>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QMetaProperty>
#include <QtCore/QTextStream>
#include <QtCore/QUrl>

// Connects to a host and, once the client is ready, does one job that the remaining arguments
// choose: list, watch or call. The work runs in callbacks of the event loop, which set the exit
// code through app.exit(). Listing and calling end the program themselves, while watching goes on
// until the connection closes. On the way out text() turns values into printable text, and on the
// way in argument() turns command-line text into values.
static QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

static QString text(const QVariant &value)
{
    // Tested first, because JSON has no form for an object pointer; the id is what a user can pass
    // back as a target.
    if (auto *replica = qobject_cast<QTarvelReplica *>(value.value<QObject *>()))
        return QStringLiteral("<object %1>").arg(replica->objectId());
    const QJsonValue json = QJsonValue::fromVariant(value);
    // Strings print bare, without quotes or escapes, so the text 2 and the number 2 look alike.
    if (json.isString())
        return json.toString();
    // A QJsonDocument holds an array or an object, not a lone number. So 5 is written as [5],
    // mid(1) leaves 5] and chopped(1) leaves 5.
    return QString::fromUtf8(QJsonDocument(QJsonArray {json}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

static QVariant argument(const QString &text)
{
    QJsonParseError error;
    // The brackets let a lone value parse as a document: 2 becomes [2], whose one element is the
    // number.
    const QJsonDocument document = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
    // Text that is not JSON, such as hello, fails to parse. The count catches 1,2, which parses as
    // two elements, and empty text, which gives none; both stay text.
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return text;
    return document.array().first().toVariant();
}

class PropertyPrinter : public QObject
{
    Q_OBJECT
public:
    PropertyPrinter(QObject *object, const QMetaProperty &property, QObject *parent)
        : QObject(parent)
        , m_object(object)
        , m_property(property)
    {
    }

public Q_SLOTS:
    // Takes no parameters, so it fits a notify signal of any signature; the value is read from the
    // object instead.
    void print()
    {
        out() << text(m_property.read(m_object)) << "\n";
        out().flush();
    }

private:
    // Not owned. After the first print the calls come from this object's own signal, so it exists
    // when it is read.
    QObject *m_object;
    QMetaProperty m_property;
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        QTextStream(stderr)
            << "usage: qtclient <url> [<object>.<method> [arg]... | --watch <object>.<property>]\n";
        return 2;
    }
    const QUrl url(arguments.takeFirst());
    const bool watch = !arguments.isEmpty() && arguments.first() == QLatin1String("--watch");
    if (watch)
        arguments.removeFirst();
    const QString target = arguments.isEmpty() ? QString() : arguments.takeFirst();
    const QString objectId = target.section(QLatin1Char('.'), 0, 0);
    // Everything after the first dot: a.b.c gives the object a and the member b.c. Without a dot
    // the member is empty, which is refused below.
    const QString member = target.section(QLatin1Char('.'), 1);

    QTarvelClient client;
    QObject::connect(
        &client, &QTarvelClient::stateChanged, &app, [&app](QTarvelClient::State state) {
            if (state == QTarvelClient::Closed) {
                QTextStream(stderr) << "qtclient: the connection closed\n";
                app.exit(2);
            }
        });
    QObject::connect(&client, &QTarvelClient::ready, &app, [&] {
        if (target.isEmpty()) {
            for (QTarvelReplica *replica : client.objects()) {
                out() << replica->objectId() << " (" << replica->className() << ")\n";
                const QMetaObject *meta = replica->metaObject();
                // Starting at propertyOffset() leaves out inherited properties, such as
                // objectName.
                for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
                    out() << "  " << meta->property(i).name() << " = "
                          << text(meta->property(i).read(replica)) << "\n";
            }
            out().flush();
            app.exit(0);
            return;
        }
        QTarvelReplica *replica = client.object(objectId);
        if (!replica || member.isEmpty()) {
            QTextStream(stderr) << "qtclient: no object " << objectId << "\n";
            app.exit(1);
            return;
        }
        if (watch) {
            const QMetaObject *meta = replica->metaObject();
            // An unknown name has the index -1, for which property() returns an invalid property
            // that the next test catches.
            const QMetaProperty property
                = meta->property(meta->indexOfProperty(member.toUtf8().constData()));
            if (!property.isValid() || !property.hasNotifySignal()) {
                QTextStream(stderr) << "qtclient: no property " << member << " that changes\n";
                app.exit(1);
                return;
            }
            // A signal built at run time reaches a slot by its QMetaMethod.
            auto *printer = new PropertyPrinter(replica, property, &app);
            // Shows the current value first, since the signal only reports later changes.
            printer->print();
            QObject::connect(replica, property.notifySignal(), printer,
                printer->metaObject()->method(printer->metaObject()->indexOfSlot("print()")));
            return;
        }
        QVariantList values;
        for (const QString &argumentText : qAsConst(arguments))
            values.append(argument(argumentText));
        QTarvelPendingCall *call = replica->invoke(member, values);
        QObject::connect(call, &QTarvelPendingCall::finished, &app, [&app, call] {
            if (call->isError()) {
                QTextStream(stderr)
                    << "qtclient: " << call->errorCode() << ": " << call->errorMessage() << "\n";
                app.exit(1);
            } else {
                out() << text(call->result()) << "\n";
                out().flush();
                app.exit(0);
            }
            // The call is the sender of the signal being handled, so it must not be deleted before
            // the handler returns.
            call->deleteLater();
        });
    });
    // Comes last, so that both handlers are in place before the client can change state or become
    // ready.
    client.connectToUrl(url);
    return app.exec();
}

#include "main.moc"
