// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "modelrelay_p.h"
#include "qtarvelprotocol_p.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QTimerEvent>

#include <algorithm>
#include <climits>

// Serves item models to remote clients: it answers their requests to open, read, edit and close
// models, and later tells them what changed. The relay keeps one watch per opened model, and the
// watch keeps a view per client with the windows of rows which that client fetched. The model's
// signals don't send anything themselves; they mark windows as dirty, log the change and have the
// relay start one shared timer when the client is idle. When it fires, flush has each watch turn
// the marks into a message and clears them before the model is read again. Model code may destroy
// models or drop clients while it runs, so pointers are guarded and views are looked up anew after
// it.
QT_BEGIN_NAMESPACE

namespace {

namespace ModelKeys {
const QString window = QStringLiteral("window");
const QString windows = QStringLiteral("windows");
const QString parent = QStringLiteral("parent");
const QString first = QStringLiteral("first");
const QString last = QStringLiteral("last");
// In a fetch, the number of rows wanted; the key rows in the answers is the number of rows under
// the parent, sent or not.
const QString count = QStringLiteral("count");
const QString rows = QStringLiteral("rows");
const QString columns = QStringLiteral("columns");
const QString column = QStringLiteral("column");
const QString row = QStringLiteral("row");
const QString roles = QStringLiteral("roles");
const QString role = QStringLiteral("role");
const QString data = QStringLiteral("data");
const QString cells = QStringLiteral("cells");
const QString flags = QStringLiteral("flags");
const QString children = QStringLiteral("children");
const QString headers = QStringLiteral("headers");
const QString changes = QStringLiteral("changes");
const QString cut = QStringLiteral("cut");
const QString closed = QStringLiteral("closed");
const QString reset = QStringLiteral("reset");
const QString op = QStringLiteral("op");
const QString value = QStringLiteral("value");
const QString destination = QStringLiteral("destination");
const QString destinationParent = QStringLiteral("destinationParent");
} // namespace ModelKeys

namespace ModelCodes {
// Refusals that concern models; the others that this code gives use QTarvelProtocol::ErrorCodes.
const QString notAModel = QStringLiteral("notAModel");
const QString outOfRange = QStringLiteral("outOfRange");
const QString unknownRole = QStringLiteral("unknownRole");
const QString notEditable = QStringLiteral("notEditable");
const QString unsupported = QStringLiteral("unsupported");
} // namespace ModelCodes

// The window a client's model messages count their rows against, before it fetched any.
const QString rootCounter;

// The atRoot flag is needed because a window whose parent row is gone holds an invalid index too.
// Without the flag such a window would pass for one at the root and follow the wrong rows.
bool sameParent(const QTarvelModelWindow &window, const QModelIndex &parent)
{
    if (window.atRoot)
        return !parent.isValid();
    return window.parent.isValid() && QModelIndex(window.parent) == parent;
}

// A whole number in [lowest, highest], or false.
bool wholeNumber(const QJsonValue &value, int lowest, int highest, int *result)
{
    // Text such as "3" is refused, not converted. On failure the result keeps the caller's preset
    // value.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The comparison is written as a negation so that NaN fails it as well. The range is tested
    // first, which keeps the cast to qint64 within bounds. For example 3.0 passes, while 3.5
    // differs from its truncated 3 and is refused.
    if (!(number >= lowest && number <= highest) || number != double(qint64(number)))
        return false;
    *result = int(number);
    return true;
}

QTarvelModelRelay::Refusal malformed(const QString &what)
{
    return {QTarvelProtocol::ErrorCodes::malformedMessage, what};
}

} // namespace

QTarvelModelRelay::QTarvelModelRelay(QTarvelModelHost *host, int interval, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_interval(interval)
{
}

QTarvelModelRelay::~QTarvelModelRelay()
{
    // The watches are created without a QObject parent, so nothing else deletes them with the
    // relay.
    qDeleteAll(m_watches);
}

bool QTarvelModelRelay::isModelRequest(int type)
{
    // This relies on the model message types being numbered in one run, with opening the lowest
    // and closing the highest. A new model type has to lie between them, and handleRequest needs a
    // case for it.
    return type >= QTarvelProtocol::TypeModelOpen && type <= QTarvelProtocol::TypeModelClose;
}

// Callers must tell failure by the refusal, not by the returned value: a default QJsonValue is
// null, and so is the answer to a successful close.
QJsonValue QTarvelModelRelay::handleRequest(int type, QAbstractItemModel *model,
    const QString &modelId, const QJsonObject &message, QTarvelAbstractTransport *client,
    Refusal *refusal)
{
    if (!model) {
        *refusal = {ModelCodes::notAModel, QStringLiteral("%1 is not a model").arg(modelId)};
        return QJsonValue();
    }
    // The relay calls the model directly and without a lock, so it takes only models that live in
    // its own thread.
    if (model->thread() != thread()) {
        *refusal
            = {ModelCodes::unsupported, QStringLiteral("Models of other threads cannot be opened")};
        return QJsonValue();
    }
    // A plain lookup, not operator[], so that a request for a model nobody opened leaves no empty
    // entry behind.
    const auto existing = m_watches.constFind(model);
    QTarvelModelWatch *watch = existing == m_watches.constEnd() ? nullptr : *existing;
    // Having a watch is not enough: another client may have opened the model, and this one must
    // still open it for itself.
    const bool opened = watch && watch->views.contains(client);
    if (type == QTarvelProtocol::TypeModelOpen) {
        // The limit is checked only for a model that is new to this client. A client at the limit
        // may therefore open one of its models again and get the current counts and headers.
        if (!opened) {
            int open = 0;
            for (const QTarvelModelWatch *other : qAsConst(m_watches))
                open += other->views.contains(client) ? 1 : 0;
            if (open >= MaxOpenModels) {
                *refusal = {QTarvelProtocol::ErrorCodes::limitExceeded,
                    QStringLiteral("A client may open at most %1 models").arg(int(MaxOpenModels))};
                return QJsonValue();
            }
        }
        return open(watchFor(model, modelId), client);
    }
    if (!opened) {
        // Closing what is not open succeeds, so a close that crosses the end of the model or is
        // sent twice is no error.
        if (type == QTarvelProtocol::TypeModelClose)
            return QJsonValue::Null;
        *refusal
            = {ModelCodes::notAModel, QStringLiteral("The model %1 was not opened").arg(modelId)};
        return QJsonValue();
    }
    switch (type) {
    case QTarvelProtocol::TypeModelFetch:
        return fetch(watch, client, message, refusal);
    case QTarvelProtocol::TypeModelSetData:
        return setData(watch, client, message, refusal);
    case QTarvelProtocol::TypeModelClose:
        return close(watch, client, message);
    default:
        return QJsonValue();
    }
}

QTarvelModelWatch *QTarvelModelRelay::watchFor(QAbstractItemModel *model, const QString &modelId)
{
    // The reference points into the table: a new key starts with a null pointer, which the
    // assignment below fills in place. The constructor must not change m_watches, or the reference
    // could dangle.
    QTarvelModelWatch *&watch = m_watches[model];
    if (!watch)
        watch = new QTarvelModelWatch(this, model, modelId);
    return watch;
}

QJsonValue QTarvelModelRelay::open(QTarvelModelWatch *watch, QTarvelAbstractTransport *client)
{
    // Opening again keeps the existing view, with its windows and the changes that still wait to
    // be sent.
    QTarvelModelView &view = watch->views[client];
    // The counter is added once, as the first window. Clients cannot replace it by a fetch, since
    // fetch refuses empty names.
    if (view.windows.isEmpty()) {
        QTarvelModelWindow counter;
        counter.name = rootCounter;
        view.windows.append(counter);
    }
    QAbstractItemModel *model = watch->model;
    QJsonObject answer;
    answer.insert(ModelKeys::roles, watch->roleNames());
    // Rows and columns are counted at the root; those under other parents come with the windows
    // fetched there.
    answer.insert(ModelKeys::rows, model->rowCount());
    answer.insert(ModelKeys::columns, model->columnCount());
    answer.insert(ModelKeys::headers, watch->headers(client, m_host));
    return answer;
}

QJsonValue QTarvelModelRelay::fetch(QTarvelModelWatch *watch, QTarvelAbstractTransport *client,
    const QJsonObject &message, Refusal *refusal)
{
    // The window is put together on the side and stored in the view only after the checks pass, so
    // a refused fetch leaves a held window of the same name as it was.
    QTarvelModelWindow window;
    const QJsonValue name = message.value(ModelKeys::window);
    if (!name.isString() || name.toString().isEmpty() || name.toString().size() > MaxNameLength) {
        *refusal
            = malformed(QStringLiteral("A fetch names its window with a text of 1 to %1 characters")
                            .arg(int(MaxNameLength)));
        return QJsonValue();
    }
    window.name = name.toString();
    if (!wholeNumber(message.value(ModelKeys::first), 0, INT_MAX, &window.first)
        || !wholeNumber(message.value(ModelKeys::count), 1, MaxWindowRows, &window.size)) {
        *refusal = {QTarvelProtocol::ErrorCodes::limitExceeded,
            QStringLiteral("A window starts at a row from 0 on and holds 1 to %1 rows")
                .arg(int(MaxWindowRows))};
        return QJsonValue();
    }
    QModelIndex parent;
    if (!watch->parentOf(message.value(ModelKeys::parent), &parent)) {
        *refusal = {ModelCodes::outOfRange, QStringLiteral("The parent is not in the model")};
        return QJsonValue();
    }
    // Noted now, while the index is fresh: later an invalid parent could also mean that its row
    // was removed.
    window.atRoot = !parent.isValid();
    window.parent = parent;

    const QHash<int, QByteArray> roleNames = watch->model->roleNames();
    const QJsonValue asked = message.value(ModelKeys::roles);
    // Without a roles key the window gets the model's roles up to MaxRoles. An explicit null is
    // not the same as a missing key and is refused below as not being a list. An empty list is
    // accepted and gives cells without values.
    if (asked.isUndefined()) {
        QVector<int> all = roleNames.keys().toVector();
        // The order of a hash's keys is not fixed. Sorting makes the cut at MaxRoles repeatable:
        // the lowest role numbers are kept.
        std::sort(all.begin(), all.end());
        for (int role : qAsConst(all)) {
            if (window.roles.size() == MaxRoles)
                break;
            window.roles.append(role);
            window.roleNames.append(QString::fromUtf8(roleNames.value(role)));
        }
    } else {
        const QJsonArray names = asked.toArray();
        if (!asked.isArray() || names.size() > MaxRoles) {
            *refusal = malformed(
                QStringLiteral("roles is a list of at most %1 role names").arg(int(MaxRoles)));
            return QJsonValue();
        }
        for (const QJsonValue &roleName : names) {
            // A reverse lookup from name to number, where -1 stands for a name the model lacks. A
            // non-string entry becomes an empty text here, so its type is tested as well.
            const int role = roleNames.key(roleName.toString().toUtf8(), -1);
            if (!roleName.isString() || role < 0) {
                *refusal = {ModelCodes::unknownRole,
                    QStringLiteral("The model has no role %1").arg(roleName.toString())};
                return QJsonValue();
            }
            // A role named twice is taken once. Numbers and names are appended together, since the
            // readers pair them by position.
            if (window.roles.contains(role))
                continue;
            window.roles.append(role);
            window.roleNames.append(roleName.toString());
        }
    }
    window.withFlags = message.value(ModelKeys::flags).toBool();
    window.withChildren = message.value(ModelKeys::children).toBool();

    QTarvelModelView &view = watch->views[client];
    // A fetch under a name already held replaces that window, which is how a client scrolls
    // without using up its limit. The cells recorded for the old window go with it, as the answer
    // carries the new content whole.
    auto existing = std::find_if(view.windows.begin(), view.windows.end(),
        [&](const QTarvelModelWindow &held) { return held.name == window.name; });
    if (existing == view.windows.end()) {
        // The list also holds the root counter, hence > and not >=: with a limit of n, a full view
        // has n + 1 entries and the next new name is refused.
        if (view.windows.size() > MaxWindowsPerModel) {
            *refusal = {QTarvelProtocol::ErrorCodes::limitExceeded,
                QStringLiteral("A client may hold at most %1 windows of a model")
                    .arg(int(MaxWindowsPerModel))};
            return QJsonValue();
        }
        view.windows.append(window);
    } else {
        *existing = window;
    }

    // Reading the rows runs the model's code, which may destroy it or the client.
    const QPointer<QTarvelModelWatch> guard(watch);
    // The local window is passed, not the one in the view, because the view may be changed or
    // removed while the model's code runs.
    const QJsonObject content = watch->windowContent(window, client, m_host);
    // windowContent stops early when the model goes, so what it returned may be incomplete and
    // must not be sent as an answer.
    if (!guard || !guard->model) {
        *refusal = {QTarvelProtocol::ErrorCodes::objectDestroyed,
            QStringLiteral("The model was destroyed while it was read")};
        return QJsonValue();
    }
    return content;
}

QJsonValue QTarvelModelRelay::setData(QTarvelModelWatch *watch, QTarvelAbstractTransport *client,
    const QJsonObject &message, Refusal *refusal)
{
    QAbstractItemModel *model = watch->model;
    QModelIndex parent;
    int row = -1;
    int column = 0;
    // The order matters: the parent must be resolved before the rows and columns under it are
    // counted. A missing column means column 0, but one that is given and malformed is refused.
    if (!watch->parentOf(message.value(ModelKeys::parent), &parent)
        || !wholeNumber(message.value(ModelKeys::row), 0, INT_MAX, &row)
        || (message.contains(ModelKeys::column)
            && !wholeNumber(message.value(ModelKeys::column), 0, INT_MAX, &column))
        || row >= model->rowCount(parent) || column >= model->columnCount(parent)) {
        *refusal = {ModelCodes::outOfRange, QStringLiteral("The cell is not in the model")};
        return QJsonValue();
    }
    // Without a role the write goes to the edit role. A role that is given but is not text counts
    // as unknown and does not fall back to this default.
    int role = Qt::EditRole;
    if (message.contains(ModelKeys::role)) {
        const QJsonValue roleName = message.value(ModelKeys::role);
        role = roleName.isString() ? model->roleNames().key(roleName.toString().toUtf8(), -1) : -1;
        if (role < 0) {
            *refusal = {ModelCodes::unknownRole,
                QStringLiteral("The model has no role %1").arg(roleName.toString())};
            return QJsonValue();
        }
    }
    const QModelIndex index = model->index(row, column, parent);
    if (!(model->flags(index) & Qt::ItemIsEditable)) {
        *refusal = {ModelCodes::notEditable, QStringLiteral("The cell is not editable")};
        return QJsonValue();
    }
    // The policy gets the cell and the role, so it can decide for each of them. It is asked before
    // the cell is read, so a client that is refused here is not told the cell's type by a failed
    // conversion.
    if (!m_host->mayEditModel(client, model, index, role)) {
        *refusal = {QTarvelProtocol::ErrorCodes::accessDenied,
            QStringLiteral("The access policy does not allow it")};
        return QJsonValue();
    }
    QVariant value = message.value(ModelKeys::value).toVariant();
    // A value of the type the cell holds, where the cell says.
    const QVariant current = model->data(index, role);
    // JSON has few types, so a number meant for an int cell may arrive as a double: 7.0 is then
    // converted to the int 7 before the model sees it. If the cell holds nothing yet, or the
    // message has no value, there is nothing to convert and the value goes on as it is.
    if (current.isValid() && value.isValid() && current.userType() != value.userType()) {
        QVariant converted = value;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // Qt 6 takes the target as a QMetaType, Qt 5 as a type number.
        const bool ok = converted.convert(current.metaType());
#else
        const bool ok = converted.convert(current.userType());
#endif
        if (!ok) {
            *refusal = {QTarvelProtocol::ErrorCodes::valueNotConvertible,
                QStringLiteral("The value does not convert to %1")
                    .arg(QString::fromLatin1(current.typeName()))};
            return QJsonValue();
        }
        value = converted;
    }
    // setData runs the model's code, which may delete the model. The guard tells that case from a
    // model that merely said no.
    const QPointer<QAbstractItemModel> modelGuard(model);
    if (!model->setData(index, value, role)) {
        if (!modelGuard) {
            *refusal = {QTarvelProtocol::ErrorCodes::objectDestroyed,
                QStringLiteral("The model was destroyed")};
        } else {
            *refusal = {ModelCodes::notEditable, QStringLiteral("The model refused the value")};
        }
        return QJsonValue();
    }
    // The answer does not repeat the stored value. The client's windows learn of it when the model
    // emits dataChanged, as with an edit made by anyone else.
    return true;
}

QJsonValue QTarvelModelRelay::close(
    QTarvelModelWatch *watch, QTarvelAbstractTransport *client, const QJsonObject &message)
{
    // With a window name only that window is closed and the model stays open, even when no window
    // is left; an unknown name is accepted too. Without one the client leaves the model
    // altogether.
    const QJsonValue name = message.value(ModelKeys::window);
    if (name.isString()) {
        QTarvelModelView &view = watch->views[client];
        view.windows.erase(std::remove_if(view.windows.begin(), view.windows.end(),
                               [&](const QTarvelModelWindow &window) {
                                   // The root counter has an empty name and has to survive, since
                                   // the client still needs the model's row count.
                                   return !window.name.isEmpty() && window.name == name.toString();
                               }),
            view.windows.end());
        return QJsonValue::Null;
    }
    watch->views.remove(client);
    // With the last client gone there is nobody to record changes for, so the watch goes and the
    // model's signals are no longer followed.
    if (watch->views.isEmpty())
        dropWatch(watch);
    return QJsonValue::Null;
}

void QTarvelModelRelay::clientIsIdle(QTarvelAbstractTransport *client)
{
    // One dirty view is enough: the timer is shared, and flush visits the views of every watch.
    for (const QTarvelModelWatch *watch : qAsConst(m_watches)) {
        const auto view = watch->views.constFind(client);
        if (view != watch->views.constEnd() && view->isDirty()) {
            viewChanged(client);
            return;
        }
    }
}

void QTarvelModelRelay::forgetClient(QTarvelAbstractTransport *client)
{
    // Works on a copy of the list, because dropWatch erases from m_watches during the loop.
    const QList<QTarvelModelWatch *> watches = m_watches.values();
    for (QTarvelModelWatch *watch : watches) {
        // The result of remove is tested first, so that only watches which this client really had
        // are dropped here.
        if (watch->views.remove(client) && watch->views.isEmpty())
            dropWatch(watch);
    }
}

// Counts openings, not distinct models: one model opened by two clients and another opened by one
// make 3.
int QTarvelModelRelay::openModels() const
{
    int open = 0;
    for (const QTarvelModelWatch *watch : qAsConst(m_watches))
        open += watch->views.size();
    return open;
}

int QTarvelModelRelay::openWindows() const
{
    int open = 0;
    for (const QTarvelModelWatch *watch : qAsConst(m_watches)) {
        for (const QTarvelModelView &view : watch->views)
            open += view.windows.size() - 1; // the root counter is not a window of its own
    }
    return open;
}

void QTarvelModelRelay::viewChanged(QTarvelAbstractTransport *client)
{
    // A running timer is not restarted, so changes are gathered for one interval and a steady
    // stream of them cannot put off the flush. For a client that is not idle no timer starts; its
    // changes stay in the view until clientIsIdle finds them.
    if (!m_timer.isActive() && m_host->modelClientIsIdle(client))
        m_timer.start(m_interval, this);
}

void QTarvelModelRelay::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    // The timer would repeat if left alone. It is stopped before the flush so that changes which
    // come up during it can start a new interval.
    m_timer.stop();
    flush();
}

void QTarvelModelRelay::flush()
{
    // Reading the windows runs the models' code, which may destroy models and clients:
    // each step looks again.
    QVector<QPointer<QTarvelModelWatch>> watches;
    for (QTarvelModelWatch *watch : qAsConst(m_watches))
        watches.append(watch);
    for (const QPointer<QTarvelModelWatch> &watch : qAsConst(watches)) {
        if (!watch)
            continue;
        // The clients are copied, since views may lose entries while the windows are read; the
        // lookup below skips those that have left.
        const QList<QTarvelAbstractTransport *> clients = watch->views.keys();
        for (QTarvelAbstractTransport *client : clients) {
            if (!watch || !watch->model)
                break;
            const auto view = watch->views.constFind(client);
            // A client that is not idle keeps its changes recorded in the view, and they are sent
            // after it reports idle.
            if (view == watch->views.constEnd() || !view->isDirty()
                || !m_host->modelClientIsIdle(client))
                continue;
            const QJsonObject message = watch->takeChanges(client, m_host);
            // If the model was destroyed during the read, dropWatch has cleared the views and the
            // message may be incomplete. This test then keeps it from being sent, as it does for a
            // client that left.
            if (watch && watch->views.contains(client))
                m_host->sendModelChanges(client, message);
        }
    }
}

void QTarvelModelRelay::dropWatch(QTarvelModelWatch *watch)
{
    // Searched by value and not by key, because a watch whose model is being destroyed no longer
    // has the model's address.
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        if (*it == watch) {
            m_watches.erase(it);
            break;
        }
    }
    // Deleted later, as the call may come from inside the watch: from its handler of destroyed, or
    // while one of its methods is still reading the model.
    watch->deleteLater();
    // Until the deferred deletion, the cleared views are how callers that still hold the watch see
    // that it has no clients left.
    watch->views.clear();
    watch->disconnect();
    // Cuts the model's signals at once, so that none reaches the watch before it is deleted. The
    // pointer is null when the model itself is being destroyed.
    if (watch->model)
        watch->model->disconnect(watch);
}

QTarvelModelWatch::QTarvelModelWatch(
    QTarvelModelRelay *relay, QAbstractItemModel *model, const QString &id)
    : QObject(nullptr)
    , model(model)
    , id(id)
    , m_relay(relay)
{
    // These signals come after the change is done, so the handlers see the model in its new state
    // and the rows they adjust for are already in or out.
    connect(model, &QAbstractItemModel::rowsInserted, this, &QTarvelModelWatch::rowsInserted);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &QTarvelModelWatch::rowsRemoved);
    connect(model, &QAbstractItemModel::rowsMoved, this, &QTarvelModelWatch::rowsMoved);
    connect(model, &QAbstractItemModel::dataChanged, this, &QTarvelModelWatch::dataChanged);
    connect(model, &QAbstractItemModel::layoutChanged, this, &QTarvelModelWatch::layoutChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &QTarvelModelWatch::modelReset);
    connect(model, &QAbstractItemModel::columnsInserted, this, &QTarvelModelWatch::columnsChanged);
    connect(model, &QAbstractItemModel::columnsRemoved, this, &QTarvelModelWatch::columnsChanged);
    connect(model, &QAbstractItemModel::columnsMoved, this, &QTarvelModelWatch::columnsChanged);
    connect(
        model, &QAbstractItemModel::headerDataChanged, this, &QTarvelModelWatch::headerDataChanged);
    // At this point just the QObject part of the model is left, so nothing may be read from it;
    // the watch is only taken out of use.
    connect(model, &QObject::destroyed, this, [this]() { m_relay->dropWatch(this); });
}

QJsonObject QTarvelModelWatch::roleNames() const
{
    QJsonObject names;
    const QHash<int, QByteArray> roles = model->roleNames();
    for (auto it = roles.constBegin(); it != roles.constEnd(); ++it)
        names.insert(QString::fromUtf8(it.value()), it.key());
    return names;
}

QJsonArray QTarvelModelWatch::headers(
    QTarvelAbstractTransport *client, QTarvelModelHost *host) const
{
    QJsonArray headers;
    const int columns = qMin(model->columnCount(), int(QTarvelModelRelay::MaxColumns));
    // headerData and the host's conversion may run code that destroys the model, so the pointer is
    // tested before each column.
    for (int column = 0; column < columns && model; ++column)
        headers.append(host->modelValue(model->headerData(column, Qt::Horizontal), client, id));
    return headers;
}

// A path lists the rows from the root downwards: [2, 0] is row 0 under row 2 of the root. A
// missing path, null and an empty list all mean the root. After a failure the parent may hold a
// half-resolved index, which callers must not use.
bool QTarvelModelWatch::parentOf(const QJsonValue &path, QModelIndex *parent) const
{
    *parent = QModelIndex();
    if (path.isUndefined() || path.isNull())
        return true;
    const QJsonArray rows = path.toArray();
    if (!path.isArray() || rows.size() > QTarvelModelRelay::MaxDepth)
        return false;
    for (const QJsonValue &step : rows) {
        int row = -1;
        // Each step is checked against the rows under the parent reached so far, so index is
        // called only with rows that exist there.
        if (!wholeNumber(step, 0, INT_MAX, &row) || row >= model->rowCount(*parent))
            return false;
        *parent = model->index(row, 0, *parent);
    }
    return true;
}

// The inverse of parentOf: climbing from the index and prepending gives the rows from the root
// downwards, and an invalid index gives an empty list. Columns are left out, and parentOf follows
// column 0.
QJsonValue QTarvelModelWatch::pathOf(const QModelIndex &index) const
{
    QJsonArray path;
    for (QModelIndex step = index; step.isValid(); step = step.parent())
        path.prepend(step.row());
    return path;
}

QJsonObject QTarvelModelWatch::windowContent(
    const QTarvelModelWindow &window, QTarvelAbstractTransport *client, QTarvelModelHost *host)
{
    const QPointer<QTarvelModelWatch> guard(this);
    QJsonObject content;
    const QModelIndex parent = window.parent;
    const int rowCount = model->rowCount(parent);
    const int columns = qMin(model->columnCount(parent), int(QTarvelModelRelay::MaxColumns));
    // With first 90, size 20 and 100 rows the end is 100, so 10 rows are read. A window that
    // starts past the last row gives no rows, but still the row count.
    const int end = qMin(rowCount, window.first + window.size);
    QJsonArray rows;
    QJsonArray flags;
    QJsonArray children;
    // Guard and model are tested again at each level, because every read of a cell may destroy
    // them. The result is then cut short, and callers have to check both before they use it.
    for (int row = window.first; row < end && guard && model; ++row) {
        QJsonArray cells;
        QJsonArray cellFlags;
        for (int column = 0; column < columns && guard && model; ++column) {
            const QModelIndex index = model->index(row, column, parent);
            QJsonObject cell;
            for (int i = 0; i < window.roles.size() && guard && model; ++i) {
                const QVariant value = model->data(index, window.roles.at(i));
                // A role without a value is left out of the cell. This is enough here because the
                // window's content is replaced whole; takeChanges has to send null instead.
                if (value.isValid())
                    cell.insert(window.roleNames.at(i), host->modelValue(value, client, id));
            }
            cells.append(cell);
            if (window.withFlags && guard && model)
                cellFlags.append(int(model->flags(index)));
        }
        rows.append(cells);
        // Flags and children get one entry per row read, in step with the cells, so the client can
        // match them by position.
        if (window.withFlags)
            flags.append(cellFlags);
        if (window.withChildren && guard && model)
            children.append(model->hasChildren(model->index(row, 0, parent)));
    }
    if (!window.name.isEmpty())
        content.insert(ModelKeys::window, window.name);
    content.insert(ModelKeys::first, window.first);
    // The number of rows under the parent, not of those sent; the columns below are those sent, at
    // most MaxColumns.
    content.insert(ModelKeys::rows, rowCount);
    content.insert(ModelKeys::columns, columns);
    content.insert(ModelKeys::data, rows);
    if (window.withFlags)
        content.insert(ModelKeys::flags, flags);
    if (window.withChildren)
        content.insert(ModelKeys::children, children);
    return content;
}

QJsonObject QTarvelModelWatch::takeChanges(QTarvelAbstractTransport *client, QTarvelModelHost *host)
{
    const QPointer<QTarvelModelWatch> guard(this);
    QJsonObject message;
    message.insert(QTarvelProtocol::Keys::type, QTarvelProtocol::TypeModelChanged);
    message.insert(QTarvelProtocol::Keys::object, id);
    // Taken first: what changes while the windows are read belongs to the next message.
    QTarvelModelView view = views.value(client);
    // The copy above keeps the marks for this message, while the held view is cleared before the
    // model is read. Clearing it afterwards would lose changes that the read itself causes. The
    // reference is not used after the reading starts, as the view may be gone by then.
    QTarvelModelView &held = views[client];
    held.changes = QJsonArray();
    held.changesCut = held.headers = held.columns = held.reset = false;
    QVector<QTarvelModelWindow> kept;
    for (QTarvelModelWindow &window : held.windows) {
        // A window whose parent row went is dropped from the held view but remains in the copy, so
        // it is reported as closed once.
        if (window.parentIsGone())
            continue;
        window.shifted = window.counted = window.wholly = false;
        window.cells.clear();
        kept.append(window);
    }
    held.windows = kept;

    QJsonArray windows;
    QJsonArray closed;
    for (const QTarvelModelWindow &window : qAsConst(view.windows)) {
        if (!guard || !model)
            return message;
        if (window.parentIsGone()) {
            closed.append(window.name);
            continue;
        }
        if (!window.isDirty())
            continue;
        // The root's row count is no window: a sort or a reset leaves it only its count.
        if (window.wholly && !window.name.isEmpty()) {
            windows.append(windowContent(window, client, host));
            continue;
        }
        QJsonObject entry;
        if (!window.name.isEmpty())
            entry.insert(ModelKeys::window, window.name);
        // Sent for each dirty window, also when just some cells changed, so the client's count
        // stays current.
        entry.insert(ModelKeys::rows, model->rowCount(window.parent));
        if (window.shifted)
            entry.insert(ModelKeys::first, window.first);
        if (!window.cells.isEmpty()) {
            QJsonArray cells;
            const QModelIndex parent = window.parent;
            for (auto it = window.cells.constBegin(); it != window.cells.constEnd(); ++it) {
                // The key holds the row's offset in the window in its upper 32 bits and the column
                // in its lower ones. Offsets stay right when the window shifts: row 12 in a window
                // from row 10 is offset 2, and after 5 rows are inserted at the top the window
                // starts at 15 and the cell is found at row 17.
                const int row = window.first + int(it.key() >> 32);
                const int column = int(it.key() & 0xffffffffu);
                const QModelIndex index = model->index(row, column, parent);
                QJsonObject values;
                for (int i = 0; i < window.roles.size() && guard && model; ++i) {
                    // An empty list means that the model named no roles, so each role of the
                    // window is read.
                    if (!it->isEmpty() && !it->contains(window.roles.at(i)))
                        continue;
                    const QVariant value = model->data(index, window.roles.at(i));
                    // Null tells the client to clear a value it already shows; leaving the role
                    // out would mean that it did not change.
                    values.insert(window.roleNames.at(i),
                        value.isValid() ? host->modelValue(value, client, id) : QJsonValue());
                }
                cells.append(QJsonArray {row, column, values});
                if (!guard || !model)
                    return message;
            }
            entry.insert(ModelKeys::cells, cells);
        }
        windows.append(entry);
    }
    if (!guard || !model)
        return message;
    message.insert(ModelKeys::windows, windows);
    if (!closed.isEmpty())
        message.insert(ModelKeys::closed, closed);
    if (view.headers)
        message.insert(ModelKeys::headers, headers(client, host));
    // The full column count of the root, as in the answer to an open, and not cut at MaxColumns.
    if (view.columns)
        message.insert(ModelKeys::columns, model->columnCount());
    if (view.reset)
        message.insert(ModelKeys::reset, true);
    message.insert(ModelKeys::changes, view.changes);
    if (view.changesCut)
        message.insert(ModelKeys::cut, true);
    return message;
}

void QTarvelModelWatch::record(QTarvelModelView &view, const QJsonObject &change)
{
    // The log is bounded, so that a client which stays busy costs a limited amount of memory.
    // Dropping entries loses no content, since the marks on the windows are kept apart from the
    // log; the client is only told that the list is cut.
    if (view.changes.size() < QTarvelModelRelay::MaxChangesPerMessage)
        view.changes.append(change);
    else
        view.changesCut = true;
}

void QTarvelModelWatch::touched(QTarvelAbstractTransport *client)
{
    m_relay->viewChanged(client);
}

void QTarvelModelWatch::rowsInserted(const QModelIndex &parent, int first, int last)
{
    const int count = last - first + 1;
    const QJsonValue path = pathOf(parent);
    for (auto view = views.begin(); view != views.end(); ++view) {
        bool concerned = false;
        for (QTarvelModelWindow &window : view->windows) {
            if (!sameParent(window, parent))
                continue;
            concerned = true;
            window.counted = true;
            // Rows inserted above push the window down, and it moves along to keep showing the
            // same rows. With a window from row 10 and rows 2 to 4 inserted, first becomes 13 and
            // no cell has to be read.
            if (first < window.first) {
                window.first += count;
                window.shifted = true;
            } else if (first < window.first + window.size) {
                // An insertion at the window's first row or further inside changes which rows it
                // holds, so it is read whole. One past its end changes only the count.
                window.wholly = true;
            }
        }
        if (!concerned)
            continue;
        record(*view,
            {{ModelKeys::op, QStringLiteral("rowsInserted")}, {ModelKeys::parent, path},
                {ModelKeys::first, first}, {ModelKeys::last, last}});
        touched(view.key());
    }
}

void QTarvelModelWatch::rowsRemoved(const QModelIndex &parent, int first, int last)
{
    const int count = last - first + 1;
    const QJsonValue path = pathOf(parent);
    for (auto view = views.begin(); view != views.end(); ++view) {
        bool concerned = false;
        for (QTarvelModelWindow &window : view->windows) {
            if (!sameParent(window, parent))
                continue;
            concerned = true;
            window.counted = true;
            // The number of removed rows that lay above the window. For a window from row 10 with
            // 5 rows, removing 2 to 4 gives 3, and first becomes 7 with the same rows in it.
            // Removing 8 to 11 gives 2, and first becomes 8, but the window also lost rows 10 and
            // 11 and is read whole. A removal that starts below first gives 0.
            const int above = qBound(0, window.first - first, count);
            if (above > 0) {
                window.first -= above;
                window.shifted = true;
            }
            // Rows of the window went, or rows below it moved up into it.
            if (last >= window.first && first < window.first + window.size + above)
                window.wholly = true;
        }
        if (concerned) {
            record(*view,
                {{ModelKeys::op, QStringLiteral("rowsRemoved")}, {ModelKeys::parent, path},
                    {ModelKeys::first, first}, {ModelKeys::last, last}});
        }
        // Windows under the rows that went are closed.
        concerned = concerned
            || std::any_of(view->windows.cbegin(), view->windows.cend(),
                [](const QTarvelModelWindow &window) { return window.parentIsGone(); });
        // A view can be touched without a logged change: when only a window under a removed row is
        // affected, the message is still needed to report it as closed.
        if (concerned)
            touched(view.key());
    }
}

void QTarvelModelWatch::rowsMoved(
    const QModelIndex &source, int first, int last, const QModelIndex &destination, int row)
{
    const QJsonValue sourcePath = pathOf(source);
    const QJsonValue destinationPath = pathOf(destination);
    for (auto view = views.begin(); view != views.end(); ++view) {
        bool concerned = false;
        for (QTarvelModelWindow &window : view->windows) {
            // A move can take rows from one parent to another, so windows under either are
            // concerned. Their rows are read again whole instead of working out a shift, and first
            // stays as it is.
            if (!sameParent(window, source) && !sameParent(window, destination))
                continue;
            concerned = true;
            window.counted = true;
            window.wholly = true;
        }
        if (!concerned)
            continue;
        record(*view,
            {{ModelKeys::op, QStringLiteral("rowsMoved")}, {ModelKeys::parent, sourcePath},
                {ModelKeys::first, first}, {ModelKeys::last, last},
                {ModelKeys::destinationParent, destinationPath}, {ModelKeys::destination, row}});
        touched(view.key());
    }
}

void QTarvelModelWatch::dataChanged(
    const QModelIndex &topLeft, const QModelIndex &bottomRight, const QVector<int> &roles)
{
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    const QModelIndex parent = topLeft.parent();
    const QJsonValue path = pathOf(parent);
    for (auto view = views.begin(); view != views.end(); ++view) {
        bool concerned = false;
        for (QTarvelModelWindow &window : view->windows) {
            // A window of size 0 holds no cells, so changed data does not concern it.
            if (!sameParent(window, parent) || window.size == 0)
                continue;
            // Cuts the changed range down to the window: rows 5 to 12 in a window over rows 10 to
            // 29 leave 10 to 12. Columns are cut at MaxColumns, because windowContent reads none
            // beyond it.
            const int firstRow = qMax(topLeft.row(), window.first);
            const int lastRow = qMin(bottomRight.row(), window.first + window.size - 1);
            const int lastColumn
                = qMin(bottomRight.column(), int(QTarvelModelRelay::MaxColumns) - 1);
            if (firstRow > lastRow || topLeft.column() > lastColumn)
                continue;
            concerned = true;
            // The whole window will be read anyway, so single cells need no tracking, but the
            // change is still logged.
            if (window.wholly)
                continue;
            // Counted in 64 bits, as a large range could overflow an int. For a window of 20 rows
            // the threshold is 10 cells: a change of 3 rows by 4 columns makes 12 and marks it
            // whole. Cells recorded before count too, even where they overlap. The minimum of 1
            // lets a window of one row still track a single cell.
            const qint64 area
                = qint64(lastRow - firstRow + 1) * (lastColumn - topLeft.column() + 1);
            // Most of the window changed: it is read whole.
            if (area + window.cells.size() > qMax(1, window.size / 2)) {
                window.wholly = true;
                window.cells.clear();
                continue;
            }
            for (int row = firstRow; row <= lastRow; ++row) {
                for (int column = topLeft.column(); column <= lastColumn; ++column) {
                    // The row is stored relative to the window, so that a later shift of first
                    // does not make the key wrong.
                    const quint64 key = (quint64(row - window.first) << 32) | quint32(column);
                    const auto existing = window.cells.find(key);
                    if (existing == window.cells.end()) {
                        window.cells.insert(key, roles);
                    } else if (!existing->isEmpty()) {
                        // An empty list stands for all roles, so it absorbs the others: {0} and
                        // then {1} become {0, 1}, and a further change without roles clears the
                        // list. An entry that is already empty is left alone, since adding a role
                        // would narrow it.
                        if (roles.isEmpty()) {
                            existing->clear();
                        } else {
                            for (int role : roles) {
                                if (!existing->contains(role))
                                    existing->append(role);
                            }
                        }
                    }
                }
            }
        }
        if (!concerned)
            continue;
        // Logs the range as the model gave it, not cut to the windows.
        record(*view,
            {{ModelKeys::op, QStringLiteral("dataChanged")}, {ModelKeys::parent, path},
                {ModelKeys::first, topLeft.row()}, {ModelKeys::last, bottomRight.row()}});
        touched(view.key());
    }
}

// After a sort any row may hold other content, so each window is read again at its old position.
void QTarvelModelWatch::layoutChanged()
{
    for (auto view = views.begin(); view != views.end(); ++view) {
        for (QTarvelModelWindow &window : view->windows)
            window.wholly = window.counted = true;
        record(*view, {{ModelKeys::op, QStringLiteral("layoutChanged")}});
        touched(view.key());
    }
}

void QTarvelModelWatch::modelReset()
{
    for (auto view = views.begin(); view != views.end(); ++view) {
        for (QTarvelModelWindow &window : view->windows)
            window.wholly = window.counted = true;
        // A reset may also bring other columns and headers, so these are sent again along with the
        // windows.
        view->reset = view->headers = view->columns = true;
        record(*view, {{ModelKeys::op, QStringLiteral("modelReset")}});
        touched(view.key());
    }
}

// Takes none of the signals' arguments, so the windows under every parent are read whole, and the
// root's column count and headers are sent again.
void QTarvelModelWatch::columnsChanged()
{
    for (auto view = views.begin(); view != views.end(); ++view) {
        for (QTarvelModelWindow &window : view->windows)
            window.wholly = true;
        view->columns = view->headers = true;
        record(*view, {{ModelKeys::op, QStringLiteral("columnsChanged")}});
        touched(view.key());
    }
}

void QTarvelModelWatch::headerDataChanged(Qt::Orientation orientation, int first, int last)
{
    // headers reads the horizontal ones only, so a change of vertical headers has nothing to send.
    if (orientation != Qt::Horizontal)
        return;
    for (auto view = views.begin(); view != views.end(); ++view) {
        // The headers are sent again as a full list; the range goes into the log only.
        view->headers = true;
        record(*view,
            {{ModelKeys::op, QStringLiteral("headerDataChanged")}, {ModelKeys::first, first},
                {ModelKeys::last, last}});
        touched(view.key());
    }
}

QT_END_NAMESPACE
