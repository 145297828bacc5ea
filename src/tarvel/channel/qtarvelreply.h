// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELREPLY_H
#define QTARVELREPLY_H

#include <QtTarvel/qttarvelglobal.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <functional>

// Gives the method's side a handle to one client's call, through which it can answer, report
// progress and learn of cancellation. Copies share the call's state through d_ptr, so ending the
// call on one copy ends it for them all.
QT_BEGIN_NAMESPACE

class QObject;
class QTarvelReplyPrivate;

class Q_TARVEL_EXPORT QTarvelReply
{
public:
    QTarvelReply() noexcept;
    QTarvelReply(const QTarvelReply &other) noexcept;
    QTarvelReply(QTarvelReply &&other) noexcept;
    QTarvelReply &operator=(const QTarvelReply &other) noexcept;
    QTarvelReply &operator=(QTarvelReply &&other) noexcept;
    ~QTarvelReply();

    bool isValid() const;
    bool isFinished() const;

    void resolve(const QVariant &value = QVariant());
    void reject(const QString &code, const QString &message);

    void progress(const QVariant &value);
    bool isCancelled() const;
    void onCancelled(const QObject *context, std::function<void()> callback);
    QDeadlineTimer deadline() const;

private:
    explicit QTarvelReply(const QSharedPointer<QTarvelReplyPrivate> &dd);

    // Also makes QTarvelReplyPrivate a friend, so its replyOf() can use the private constructor;
    // the macro relies on the name d_ptr.
    Q_DECLARE_PRIVATE(QTarvelReply)
    QSharedPointer<QTarvelReplyPrivate> d_ptr;
};

QT_END_NAMESPACE

#endif // QTARVELREPLY_H
