// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaProperty>
#include <QtCore/QUrlQuery>
#include <QTarvel>
#include <QTarvelAccessPolicy>
#include <QTarvelWebSocketServer>
#include <QTarvelWebSocketTransport>

// Serves two thermostats over WebSocket and decides for each client what it may see and write. The
// handshake looks up the client's token, refuses it if unknown, and otherwise stores the role as
// the client's identity. roleOf() reads that role back whenever the channel consults RolePolicy.
// Guests see one thermostat and cannot write to it; admins see and write both.
class Thermostat : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double target READ target WRITE setTarget NOTIFY targetChanged)
public:
    double target() const { return m_target; }
    void setTarget(double target) { if (target != m_target) { m_target = target; Q_EMIT targetChanged(); } }
Q_SIGNALS:
    void targetChanged();
private:
    double m_target = 20;
};

// Who the client is, as the handshake told: "admin" or "guest".
static QString roleOf(QTarvelAbstractTransport *transport)
{
    // The cast gives null for any other kind of transport. Its role is then empty, which
    // RolePolicy treats as not being an admin.
    const auto *client = qobject_cast<QTarvelWebSocketTransport *>(transport);
    return client ? client->identity().toString() : QString();
}

class RolePolicy : public QTarvelAccessPolicy
{
public:
    bool canSeeObject(QTarvelAbstractTransport *transport, const QString &id,
                      const QObject *) const override
    {
        // Only this id is restricted: an object registered under another id is visible to every
        // client.
        return id != QLatin1String("service") || roleOf(transport) == QLatin1String("admin");
    }
    bool canWriteProperty(QTarvelAbstractTransport *transport, const QObject *,
                          const QMetaProperty &) const override
    {
        // Object and property are ignored, so one answer covers every property.
        return roleOf(transport) == QLatin1String("admin");
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Thermostat thermostat;
    // Same class, separate state: only the id it is registered under sets it apart for the policy.
    Thermostat service;
    QTarvel channel;
    channel.registerObject(QStringLiteral("thermostat"), &thermostat);
    channel.registerObject(QStringLiteral("service"), &service);
    RolePolicy policy;
    // Installed before the server listens, so the first client is already checked.
    channel.setAccessPolicy(&policy);
    channel.setIsolateWrappedObjects(true);

    QTarvelWebSocketServer server(&channel);
    server.setAllowedOrigins({QStringLiteral("https://panel.example")});
    const QHash<QString, QString> roles{{QStringLiteral("s3cret"), QStringLiteral("admin")},
                                        {QStringLiteral("visitor"), QStringLiteral("guest")}};
    QObject::connect(&server, &QTarvelWebSocketServer::authenticationRequired,
                     [&roles](QTarvelWebSocketAuthenticator *authenticator) {
        // The header wins if it starts with "Bearer ", whose 7 characters are cut off: "Bearer
        // abc" gives "abc". With any other header value the query is used.
        QByteArray token = authenticator->header("authorization");
        if (token.startsWith("Bearer "))
            token = token.mid(7);
        else  // browsers cannot set headers on a WebSocket: take ?token= instead
            token = QUrlQuery(authenticator->requestUrl()).queryItemValue(QStringLiteral("token")).toUtf8();
        // value() returns an empty string for an unknown token, which setAllowed() below turns
        // into a refusal. A role in the table must therefore not be empty.
        const QString role = roles.value(QString::fromUtf8(token));
        authenticator->setAllowed(!role.isEmpty());
        authenticator->setIdentity(role);
    });
    if (!server.listen())
        qFatal("%s", qPrintable(server.errorString()));
    qInfo("Serving on %s", qPrintable(server.serverUrl().toString()));
    return app.exec();
}
#include "main.moc"
