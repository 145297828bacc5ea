// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "qmldocument.h"

#include <QtTarvel/QQmlTarvel>
#include <qmetaobjectpublisher_p.h>
#include <qqmltarvelattached_p.h>
#include <qtarvel_p.h>

#include <QtCore/QDebug>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlExpression>

// Gives a test a fresh engine and transport, builds a document in it and offers access to the
// objects inside. The engine has to be set up before load(), and load() has to succeed before the
// lookups and evaluate(), which work in the root object's context.
void QmlDocument::setUpEngine()
{
    m_engine.reset(new QQmlEngine);
    m_transport.reset(new RecordingTransport);
    m_engine->rootContext()->setContextProperty(
        QStringLiteral("someTransport"), m_transport.data());
}

void QmlDocument::tearDownEngine()
{
    // Reverse order of dependence: the root lives in the engine, and the engine's context holds a
    // plain pointer to the transport.
    m_root.reset();
    m_engine.reset();
    m_transport.reset();
}

QObject *QmlDocument::load(const QByteArray &body)
{
    QQmlComponent component(m_engine.data());
    // The header must leave exactly one brace open, which the appended one closes.
    component.setData(m_header + body + "}\n", QUrl(QStringLiteral("test.qml")));
    m_root.reset(component.create());
    if (!m_root)
        qWarning().noquote() << component.errorString();
    return m_root.data();
}

QObject *QmlDocument::byId(const QString &id) const
{
    return qvariant_cast<QObject *>(qmlContext(m_root.data())->contextProperty(id));
}

QQmlTarvel *QmlDocument::channel() const
{
    return qobject_cast<QQmlTarvel *>(byId(QStringLiteral("channel")));
}

QMetaObjectPublisher *QmlDocument::publisher() const
{
    return QTarvelPrivate::get(channel())->publisher;
}

QQmlTarvelAttached *QmlDocument::attached(QObject *object)
{
    // With false, an attached object is looked up but not created, so null means the document
    // never used one.
    return qobject_cast<QQmlTarvelAttached *>(
        qmlAttachedPropertiesObject<QQmlTarvel>(object, false));
}

QVariant QmlDocument::evaluate(const QString &expression)
{
    QQmlExpression script(qmlContext(m_root.data()), m_root.data(), expression);
    const QVariant result = script.evaluate();
    if (script.hasError())
        qWarning().noquote() << script.error().toString();
    return result;
}
