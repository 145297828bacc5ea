// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef TASKLIST_H
#define TASKLIST_H

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVector>

// A list model and its tasks, linked both ways: the model holds pointers to its tasks, and a task
// holds a guarded pointer back to its list. As a friend, a task can also reach the list's private
// forget() and changed(), which are neither slots nor invokable and so stay out of remote reach.
// TaskList names Task only by pointer and needs no more than this declaration, while Task needs
// the complete TaskList for its Priority type.
class Task;

// The greenhouse's to-do list, a list model of one row per task. Every task is also an
// object of its own: clients receive it from addTask, from the tasks property, from the
// taskAdded signal and from the task role, and can write its properties or delete it.
class TaskList : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QVariantList tasks READ tasks NOTIFY tasksChanged)
    Q_PROPERTY(int count READ count NOTIFY tasksChanged)
    Q_PROPERTY(int remaining READ remaining NOTIFY remainingChanged)
public:
    enum Priority { Low, Normal, High };
    Q_ENUM(Priority)
    enum Role { TitleRole = Qt::UserRole + 1, DoneRole, PriorityRole, CreatedRole, TaskRole };

    explicit TaskList(QObject *parent = nullptr);
    ~TaskList() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Qt::UserRole is 256, so the roles run from TitleRole, 257, to TaskRole, 261. QML reaches a
    // role by its name here, not by its number.
    QHash<int, QByteArray> roleNames() const override;

    QVariantList tasks() const;
    int count() const { return m_tasks.size(); }
    int remaining() const;

    Q_INVOKABLE QObject *addTask(const QString &title);
    Q_INVOKABLE QObject *addTask(const QString &title, TaskList::Priority priority);
    Q_INVOKABLE QObject *find(const QString &title) const;
    // The argument can be any QObject, or null: its type does not show that it is a task of this
    // list.
    Q_INVOKABLE bool removeTask(QObject *task);
    Q_INVOKABLE int clearCompleted();

Q_SIGNALS:
    void tasksChanged();
    void remainingChanged();
    void taskAdded(QObject *task);
    void taskRemoved(const QString &title);

private:
    friend class Task;
    void forget(Task *task);
    void changed(Task *task, const QVector<int> &roles);

    // Plain pointers: deleting a task does not clear its entry, so the entry has to leave the
    // vector before anything follows it again.
    QVector<Task *> m_tasks;
};

class Task : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool done READ isDone WRITE setDone NOTIFY doneChanged)
    Q_PROPERTY(TaskList::Priority priority READ priority WRITE setPriority NOTIFY priorityChanged)
    Q_PROPERTY(QString created READ created CONSTANT)
public:
    Task(const QString &title, TaskList::Priority priority, TaskList *list);
    ~Task() override;

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    bool isDone() const { return m_done; }
    void setDone(bool done);
    TaskList::Priority priority() const { return m_priority; }
    void setPriority(TaskList::Priority priority);
    QString created() const { return m_created; }

public Q_SLOTS:
    // Goes through setDone(), so a toggle takes the same path as a write of the done property.
    void toggle() { setDone(!m_done); }

Q_SIGNALS:
    void titleChanged(const QString &title);
    void doneChanged(bool done);
    void priorityChanged(TaskList::Priority priority);

private:
    QString m_title;
    QString m_created;
    TaskList::Priority m_priority;
    bool m_done = false;
    // Becomes null in the list's ~QObject(), so test it before use. While ~TaskList() itself runs,
    // it still points to the list.
    QPointer<TaskList> m_list;
};

#endif // TASKLIST_H
