// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include <QtTarvel/QQmlTarvel>

#include <QtQml/QQmlExtensionPlugin>
#include <QtQml/qqml.h>

QT_BEGIN_NAMESPACE

class QtTarvelPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    explicit QtTarvelPlugin(QObject *parent = nullptr)
        : QQmlExtensionPlugin(parent)
    {
    }

    void registerTypes(const char *uri) override
    {
        Q_ASSERT(QLatin1String(uri) == QLatin1String("QtTarvel"));
        // The attached-object factory is registered with the type.
        qmlRegisterType<QQmlTarvel>(uri, 1, 0, "Tarvel");
    }
};

QT_END_NAMESPACE

#include "plugin.moc"
