// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef QTARVELINPROCESSHOST_P_H
#define QTARVELINPROCESSHOST_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the QtTarvel API. It exists purely as an
// implementation detail. This header file may change from version to
// version without notice, or even be removed.
//
// We mean it.
//

#include <QtTarvel/QTarvelAbstractTransport>

QT_BEGIN_NAMESPACE

class QTarvelInProcessClientTransport;

// The host's end of an in-process pair: what the channel sends goes to the client end.
class QTarvelInProcessHostTransport : public QTarvelAbstractTransport
{
    Q_OBJECT
public:
    explicit QTarvelInProcessHostTransport(QTarvelInProcessClientTransport *client);

    void sendMessage(const QJsonObject &message) override;

private:
    QTarvelInProcessClientTransport *client;
};

QT_END_NAMESPACE

#endif // QTARVELINPROCESSHOST_P_H
