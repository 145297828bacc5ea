// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QMLDOCUMENT_H
#define QMLDOCUMENT_H

#include "recordingtransport.h"

#include <QtCore/QScopedPointer>
#include <QtCore/QVariant>
#include <QtQml/QQmlEngine>

class QMetaObjectPublisher;
class QQmlTarvel;
class QQmlTarvelAttached;

// Runs QML documents made of a header, a body and the closing brace, in a fresh engine
// per test whose context offers a recording transport as "someTransport".
class QmlDocument
{
protected:
    explicit QmlDocument(const QByteArray &header)
        : m_header(header)
    {
    }

    void setUpEngine();
    void tearDownEngine();

    // Warns with the component's errors when the document does not load.
    QObject *load(const QByteArray &body);
    QObject *byId(const QString &id) const;
    // The document's object with the id "channel".
    QQmlTarvel *channel() const;
    QMetaObjectPublisher *publisher() const;
    static QQmlTarvelAttached *attached(QObject *object);
    // Runs a JavaScript expression in the document's root scope.
    QVariant evaluate(const QString &expression);

    QScopedPointer<QQmlEngine> m_engine;
    QScopedPointer<QObject> m_root;
    QScopedPointer<RecordingTransport> m_transport;

private:
    QByteArray m_header;
};

#endif // QMLDOCUMENT_H
