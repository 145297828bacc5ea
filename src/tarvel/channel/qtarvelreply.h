// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELREPLY_H
#define QTARVELREPLY_H

#include <QtTarvel/qttarvelglobal.h>

#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>

QT_BEGIN_NAMESPACE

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

private:
    explicit QTarvelReply(const QSharedPointer<QTarvelReplyPrivate> &dd);

    Q_DECLARE_PRIVATE(QTarvelReply)
    QSharedPointer<QTarvelReplyPrivate> d_ptr;
};

QT_END_NAMESPACE

#endif // QTARVELREPLY_H
