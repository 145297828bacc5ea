// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "tasklist.h"

#include <QtCore/QTime>

#include <algorithm>

namespace {
// Holds a list of tasks as a Qt model and keeps its rows in step with the task objects. Every
// title passes through this cleaning, whether it is added, changed or searched for. A task reports
// its own changes by signal, and the list turns them into dataChanged for the row. Removal runs
// the other way: the list only schedules the deletion, and the task's destructor calls forget(),
// which takes the row out and announces it.
QString cleanTitle(const QString &title)
{
    return title.simplified().left(120);
}
} // namespace

TaskList::TaskList(QObject *parent)
    : QAbstractListModel(parent)
{
    // Known to the meta-type system before a client connects to priorityChanged.
    qRegisterMetaType<TaskList::Priority>();
}

// The tasks are children and die in QObject's destructor, after the list has stopped being
// a TaskList; their QPointer to it is null by then.
TaskList::~TaskList() = default;

int TaskList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_tasks.size();
}

QVariant TaskList::data(const QModelIndex &index, int role) const
{
    // Also proves the row to be in range, which the unchecked at() below relies on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const Task *task = m_tasks.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case TitleRole:
        return task->title();
    case DoneRole:
        return task->isDone();
    case PriorityRole:
        // Handed out as a plain number, the form that setData() reads back.
        return int(task->priority());
    case CreatedRole:
        return task->created();
    case TaskRole:
        // The variant must hold a non-const QObject pointer, so that its receiver can use the task
        // as a live object.
        return QVariant::fromValue<QObject *>(const_cast<Task *>(task));
    default:
        return QVariant();
    }
}

// Writes go through the task's setters, which clean the title and ignore priorities that
// are none; the task's signals then tell the views.
bool TaskList::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    Task *task = m_tasks.at(index.row());
    switch (role) {
    case Qt::EditRole:
    case TitleRole:
        // Checked here as well because setTitle() ignores a blank title silently, and the caller
        // has to be told that the write failed.
        if (cleanTitle(value.toString()).isEmpty())
            return false;
        task->setTitle(value.toString());
        return true;
    case DoneRole:
        task->setDone(value.toBool());
        return true;
    case PriorityRole: {
        bool ok = false;
        const int priority = value.toInt(&ok);
        // Text that is no number and numbers outside Low to High are refused before the cast to
        // the enum.
        if (!ok || priority < Low || priority > High)
            return false;
        task->setPriority(Priority(priority));
        return true;
    }
    default:
        return false;
    }
}

Qt::ItemFlags TaskList::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> TaskList::roleNames() const
{
    return {
        {Qt::DisplayRole, "display"},
        {TitleRole, "title"},
        {DoneRole, "done"},
        {PriorityRole, "priority"},
        {CreatedRole, "created"},
        {TaskRole, "task"},
    };
}

void TaskList::changed(Task *task, const QVector<int> &roles)
{
    // Looked up each time, since removing an earlier task shifts the rows after it. A task that is
    // not in the list is ignored.
    const int row = int(m_tasks.indexOf(task));
    if (row < 0)
        return;
    const QModelIndex cell = index(row);
    Q_EMIT dataChanged(cell, cell, roles);
}

QVariantList TaskList::tasks() const
{
    QVariantList list;
    list.reserve(m_tasks.size());
    // The pointers stay owned by the list; a caller may use them only while the tasks live.
    for (Task *task : m_tasks)
        list.append(QVariant::fromValue<QObject *>(task));
    return list;
}

int TaskList::remaining() const
{
    return int(std::count_if(
        m_tasks.cbegin(), m_tasks.cend(), [](const Task *task) { return !task->isDone(); }));
}

QObject *TaskList::addTask(const QString &title)
{
    return addTask(title, Normal);
}

QObject *TaskList::addTask(const QString &title, TaskList::Priority priority)
{
    const QString cleaned = cleanTitle(title);
    if (cleaned.isEmpty())
        return nullptr;
    // The list is the parent and so owns the task.
    auto *task = new Task(cleaned, priority, this);
    // First and last row are both inclusive: with three tasks, the new one is announced as row 3
    // to 3. The append must stay between the begin and end calls, or views lose track of the rows.
    beginInsertRows(QModelIndex(), m_tasks.size(), m_tasks.size());
    m_tasks.append(task);
    endInsertRows();
    // A change of the done state has two effects: the remaining count is signalled here, and the
    // row is refreshed by the connection further down.
    connect(task, &Task::doneChanged, this, &TaskList::remainingChanged);
    connect(task, &Task::titleChanged, this, [this, task] {
        changed(task, {Qt::DisplayRole, Qt::EditRole, TitleRole});
    });
    connect(task, &Task::doneChanged, this, [this, task] { changed(task, {DoneRole}); });
    connect(task, &Task::priorityChanged, this, [this, task] { changed(task, {PriorityRole}); });
    // Announced before it is returned: a signal argument is published to every connected
    // client, a return value only to the one that asked.
    Q_EMIT taskAdded(task);
    Q_EMIT tasksChanged();
    Q_EMIT remainingChanged();
    return task;
}

QObject *TaskList::find(const QString &title) const
{
    // Cleaned like the stored titles, so extra spaces in the search do not matter. With
    // duplicates, the first in list order wins.
    const QString cleaned = cleanTitle(title);
    for (Task *task : m_tasks) {
        if (task->title().compare(cleaned, Qt::CaseInsensitive) == 0)
            return task;
    }
    return nullptr;
}

bool TaskList::removeTask(QObject *object)
{
    Task *task = qobject_cast<Task *>(object);
    // Only tasks of this very list are accepted; null, other objects and another list's tasks are
    // turned away.
    if (!task || !m_tasks.contains(task))
        return false;
    // Deferred: the row stays until the event loop deletes the task and its destructor calls
    // forget().
    task->deleteLater();
    return true;
}

int TaskList::clearCompleted()
{
    int cleared = 0;
    for (Task *task : qAsConst(m_tasks)) {
        if (task->isDone()) {
            // Deleting at once would call forget() and change m_tasks in the middle of this loop.
            task->deleteLater();
            ++cleared;
        }
    }
    return cleared;
}

void TaskList::forget(Task *task)
{
    const int row = int(m_tasks.indexOf(task));
    // A task that was never appended has no row to remove.
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_tasks.remove(row);
    endRemoveRows();
    // Sent after the row is gone, so receivers that read the list see its new state. The title is
    // still readable because forget() runs at the start of the task's destruction.
    Q_EMIT taskRemoved(task->title());
    Q_EMIT tasksChanged();
    Q_EMIT remainingChanged();
}

Task::Task(const QString &title, TaskList::Priority priority, TaskList *list)
    : QObject(list)
    , m_title(title)
    , m_created(QTime::currentTime().toString(QStringLiteral("HH:mm")))
    , m_priority(priority)
    , m_list(list)
{
}

// Also reached when a client deletes the task: the list learns of it while the task still
// has its title.
Task::~Task()
{
    // Null when the list itself is being destroyed, and then there are no rows left to keep in
    // step.
    if (m_list)
        m_list->forget(this);
}

void Task::setTitle(const QString &title)
{
    const QString cleaned = cleanTitle(title);
    // A blank title leaves the old one in place, and an equal one raises no signal.
    if (cleaned.isEmpty() || cleaned == m_title)
        return;
    m_title = cleaned;
    Q_EMIT titleChanged(m_title);
}

void Task::setDone(bool done)
{
    // Without this check, setting the same value again would signal the remaining count and
    // refresh the row for nothing.
    if (done == m_done)
        return;
    m_done = done;
    Q_EMIT doneChanged(m_done);
}

void Task::setPriority(TaskList::Priority priority)
{
    // The range is checked here too, for callers that do not come through setData().
    if (priority == m_priority || priority < TaskList::Low || priority > TaskList::High)
        return;
    m_priority = priority;
    Q_EMIT priorityChanged(m_priority);
}
