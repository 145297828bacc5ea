// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef CALCULATOR_H
#define CALCULATOR_H

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

// Methods with return values and overloads: the host picks the overload of "add" that
// fits the arguments a client sends.
class Calculator : public QObject
{
    Q_OBJECT
public:
    enum Operation { Add, Subtract, Multiply, Divide, Power };
    Q_ENUM(Operation)

    explicit Calculator(QObject *parent = nullptr);

    // Qualified: moc records the type name as written, and only the full name is registered.
    Q_INVOKABLE double compute(Calculator::Operation operation, double a, double b);

    Q_INVOKABLE int add(int a, int b) const;
    Q_INVOKABLE double add(double a, double b) const;
    Q_INVOKABLE QString add(const QString &a, const QString &b) const;
    Q_INVOKABLE double add(const QVariantList &values) const;

    Q_INVOKABLE QVariantMap statistics(const QVariantList &values) const;

Q_SIGNALS:
    void computed(const QString &expression, double result);
};

#endif // CALCULATOR_H
