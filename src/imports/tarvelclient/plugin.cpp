// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The QML module QtTarvel.Client 1.0: TarvelClient, a client whose replicas QML binds to.
//
//   import QtTarvel.Client 1.0
//   TarvelClient { id: client; url: "ws://127.0.0.1:8470" }
//   Text { text: client.objects.sensor ? client.objects.sensor.temperature : "" }

#include <QtTarvelClient/QTarvelClient>
#include <QtTarvelClient/QTarvelPendingCall>
#include <QtTarvelClient/QTarvelReplica>

#include <QtCore/QUrl>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqml.h>

QT_BEGIN_NAMESPACE

// The client as QML makes it: it connects once its url is set and the document is complete,
// and again to a new url.
class QQmlTarvelClient : public QTarvelClient, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
public:
    explicit QQmlTarvelClient(QObject *parent = nullptr)
        : QTarvelClient(parent)
    {
    }

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url)
    {
        if (m_url == url)
            return;
        m_url = url;
        Q_EMIT urlChanged();
        if (m_complete)
            reconnect();
    }

    void classBegin() override { }
    void componentComplete() override
    {
        m_complete = true;
        reconnect();
    }

Q_SIGNALS:
    void urlChanged();

private:
    void reconnect()
    {
        if (m_url.isEmpty())
            close();
        else
            connectToUrl(m_url);
    }

    QUrl m_url;
    bool m_complete = false;
};

class QtTarvelClientPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    explicit QtTarvelClientPlugin(QObject *parent = nullptr)
        : QQmlExtensionPlugin(parent)
    {
    }

    void registerTypes(const char *uri) override
    {
        Q_ASSERT(QLatin1String(uri) == QLatin1String("QtTarvel.Client"));
        qRegisterMetaType<QTarvelPendingCall *>();
        qmlRegisterType<QQmlTarvelClient>(uri, 1, 0, "TarvelClient");
        qmlRegisterUncreatableType<QTarvelReplica>(
            uri, 1, 0, "TarvelReplica", QStringLiteral("Replicas are made by a TarvelClient"));
        qmlRegisterUncreatableType<QTarvelPendingCall>(uri, 1, 0, "TarvelPendingCall",
            QStringLiteral("Pending calls are what replicas' methods return"));
    }
};

QT_END_NAMESPACE

#include "plugin.moc"
