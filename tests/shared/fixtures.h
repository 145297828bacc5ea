// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef FIXTURES_H
#define FIXTURES_H

#include <QtCore/QObject>
#include <QtCore/QString>

// The classic example object: notify signals with the "Changed" pattern and another
// name, a plain signal, a slot, an overloaded invokable and an enumeration.
class Counter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY updated)
public:
    enum Mode { Fast, Safe };
    Q_ENUM(Mode)

    explicit Counter(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    int count() const { return m_count; }
    void setCount(int count)
    {
        if (m_count == count)
            return;
        m_count = count;
        Q_EMIT countChanged();
    }
    QString label() const { return m_label; }
    void setLabel(const QString &label)
    {
        if (m_label == label)
            return;
        m_label = label;
        Q_EMIT updated();
    }

    Q_INVOKABLE int scale(int factor) { return m_count * factor; }
    Q_INVOKABLE double scale(double factor) { return m_count * factor; }

Q_SIGNALS:
    void countChanged();
    void updated();
    void finished(bool ok);

public Q_SLOTS:
    void reset() { setCount(0); }

private:
    int m_count = 3;
    QString m_label = QStringLiteral("abc");
};

// Edge cases of naming: notify signals whose names almost follow the pattern, one
// signal for two properties, constant and unnotified properties, a private slot
// shadowing a public invokable, a method named like a property, flags.
class NamingEdges : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int foo READ foo NOTIFY fooChanged)
    Q_PROPERTY(int suffixed READ foo NOTIFY suffixedChanged2)
    Q_PROPERTY(int other READ foo NOTIFY barChanged)
    Q_PROPERTY(int lower READ foo NOTIFY lowerchanged)
    Q_PROPERTY(int left READ foo NOTIFY sideChanged)
    Q_PROPERTY(int right READ foo NOTIFY sideChanged)
    Q_PROPERTY(int fixed READ foo CONSTANT)
    Q_PROPERTY(int loose READ foo)
    Q_PROPERTY(Options options READ options CONSTANT)
public:
    enum Option { NoOption = 0x0, First = 0x1, Second = 0x2 };
    Q_DECLARE_FLAGS(Options, Option)
    Q_FLAG(Options)

    explicit NamingEdges(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    int foo() const { return 7; }
    Options options() const { return Options(First) | Second; }

    Q_INVOKABLE void other(int) { }

Q_SIGNALS:
    void fooChanged();
    void suffixedChanged2();
    void barChanged();
    void lowerchanged();
    void sideChanged();
    void plain(int value);

private Q_SLOTS:
    void run() { }

public:
    Q_INVOKABLE void run(int) { }
};
Q_DECLARE_OPERATORS_FOR_FLAGS(NamingEdges::Options)

#endif // FIXTURES_H
