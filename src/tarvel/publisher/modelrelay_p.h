// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef MODELRELAY_P_H
#define MODELRELAY_P_H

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

#include "qttarvelglobal.h"

#include <QtCore/QBasicTimer>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QPersistentModelIndex>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QVector>

QT_BEGIN_NAMESPACE

class QAbstractItemModel;
class QTarvelAbstractTransport;

// What the model relay needs of the engine.
class QTarvelModelHost
{
public:
    virtual ~QTarvelModelHost() = default;
    // Whether the client acknowledged what it was sent last (its idle).
    virtual bool modelClientIsIdle(const QTarvelAbstractTransport *client) const = 0;
    // Sends a model's changes; the client is busy until it acknowledges them.
    virtual void sendModelChanges(QTarvelAbstractTransport *client, const QJsonObject &message) = 0;
    // A value of the model as the client receives values: objects in it are published.
    virtual QJsonValue modelValue(
        const QVariant &value, QTarvelAbstractTransport *client, const QString &modelId)
        = 0;
    virtual bool mayEditModel(QTarvelAbstractTransport *client, const QAbstractItemModel *model,
        const QModelIndex &index, int role) const = 0;
};

// A part of a model that a client holds: `size` rows from `first` under one parent, with
// the roles it asked for. The host keeps no values, only what changed since the client
// last saw the window; what it sends is read when it is sent, so a burst of changes
// costs one reading of the window.
struct QTarvelModelWindow
{
    QString name;
    QPersistentModelIndex parent;
    bool atRoot = true;
    int first = 0;
    int size = 0;
    QVector<int> roles;
    QStringList roleNames;
    bool withFlags = false;
    bool withChildren = false;

    bool shifted = false; // first moved: rows were inserted or removed above it
    bool counted = false; // the parent's row count changed
    bool wholly = false; // its rows changed in place or moved: sent whole
    // Changed cells, by (row within the window << 32 | column), with the roles that
    // changed (none: all of the window's).
    QHash<quint64, QVector<int>> cells;

    bool isDirty() const { return shifted || counted || wholly || !cells.isEmpty(); }
    bool parentIsGone() const { return !atRoot && !parent.isValid(); }
};

// What one client holds of one model.
struct QTarvelModelView
{
    QVector<QTarvelModelWindow> windows;
    // What happened since the last message, for the client's events; a long burst is
    // cut short and says so.
    QJsonArray changes;
    bool changesCut = false;
    bool headers = false;
    bool columns = false;
    bool reset = false;

    bool isDirty() const
    {
        if (headers || columns || reset || !changes.isEmpty() || changesCut)
            return true;
        for (const QTarvelModelWindow &window : windows) {
            if (window.isDirty() || window.parentIsGone())
                return true;
        }
        return false;
    }
};

class QTarvelModelWatch;

// The models extension: clients open published QAbstractItemModels, fetch windows of
// rows and receive what changes in them, paced by their idle acknowledgements.
class Q_TARVEL_EXPORT QTarvelModelRelay : public QObject
{
    Q_OBJECT
public:
    enum Limits : int {
        MaxWindowRows = 1000,
        MaxWindowsPerModel = 16,
        MaxOpenModels = 32,
        MaxRoles = 64,
        MaxColumns = 64,
        MaxDepth = 64,
        MaxNameLength = 64,
        MaxChangesPerMessage = 100,
    };

    struct Refusal
    {
        QString code;
        QString message;
        bool isEmpty() const { return code.isEmpty(); }
    };

    explicit QTarvelModelRelay(QTarvelModelHost *host, int interval, QObject *parent = nullptr);
    ~QTarvelModelRelay() override;

    static bool isModelRequest(int type);
    // Answers one request of a client about a model: the answer's data, or a refusal.
    QJsonValue handleRequest(int type, QAbstractItemModel *model, const QString &modelId,
        const QJsonObject &message, QTarvelAbstractTransport *client, Refusal *refusal);

    void clientIsIdle(QTarvelAbstractTransport *client);
    void forgetClient(QTarvelAbstractTransport *client);

    // What waits for idle clients, sent now rather than at the next tick.
    void sendPendingChanges()
    {
        m_timer.stop();
        flush();
    }

    // For tests: how many models and windows are held, by all clients.
    int openModels() const;
    int openWindows() const;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    friend class QTarvelModelWatch;
    QTarvelModelWatch *watchFor(QAbstractItemModel *model, const QString &modelId);
    void viewChanged(QTarvelAbstractTransport *client);
    void flush();
    void dropWatch(QTarvelModelWatch *watch);

    QJsonValue open(QTarvelModelWatch *watch, QTarvelAbstractTransport *client);
    QJsonValue fetch(QTarvelModelWatch *watch, QTarvelAbstractTransport *client,
        const QJsonObject &message, Refusal *refusal);
    QJsonValue setData(QTarvelModelWatch *watch, QTarvelAbstractTransport *client,
        const QJsonObject &message, Refusal *refusal);
    QJsonValue close(
        QTarvelModelWatch *watch, QTarvelAbstractTransport *client, const QJsonObject &message);

    QTarvelModelHost *m_host;
    int m_interval;
    QHash<const QAbstractItemModel *, QTarvelModelWatch *> m_watches;
    QBasicTimer m_timer;
};

// One model that clients opened: its signals mark what each client's windows must be
// told.
class QTarvelModelWatch : public QObject
{
    Q_OBJECT
public:
    QTarvelModelWatch(QTarvelModelRelay *relay, QAbstractItemModel *model, const QString &id);

    QPointer<QAbstractItemModel> model;
    QString id;
    QHash<QTarvelAbstractTransport *, QTarvelModelView> views;

    // The message that tells the client what changed, and clears what it tells.
    QJsonObject takeChanges(QTarvelAbstractTransport *client, QTarvelModelHost *host);
    // The rows of a window, as a fetch answers them.
    QJsonObject windowContent(
        const QTarvelModelWindow &window, QTarvelAbstractTransport *client, QTarvelModelHost *host);
    QJsonObject roleNames() const;
    QJsonArray headers(QTarvelAbstractTransport *client, QTarvelModelHost *host) const;
    // The parent that a path of rows from the root names, or false.
    bool parentOf(const QJsonValue &path, QModelIndex *parent) const;

private:
    void rowsInserted(const QModelIndex &parent, int first, int last);
    void rowsRemoved(const QModelIndex &parent, int first, int last);
    void rowsMoved(
        const QModelIndex &source, int first, int last, const QModelIndex &destination, int row);
    void dataChanged(
        const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles);
    void layoutChanged();
    void modelReset();
    void columnsChanged();
    void headerDataChanged(Qt::Orientation orientation, int first, int last);

    void record(QTarvelModelView &view, const QJsonObject &change);
    void touched(QTarvelAbstractTransport *client);
    QJsonValue pathOf(const QModelIndex &index) const;

    QTarvelModelRelay *m_relay;
};

QT_END_NAMESPACE

#endif // MODELRELAY_P_H
