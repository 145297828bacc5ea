// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "calculator.h"

#include <QtCore/QtMath>

#include <algorithm>
#include <numeric>
#include <limits>

// Does arithmetic on single values and on lists for remote callers. compute() both returns its
// result and emits it with a readable expression; the other methods only return. The methods keep
// no state between calls.
Calculator::Calculator(QObject *parent)
    : QObject(parent)
{
    // Invocation looks parameter types up by name; an enum is found only once registered.
    qRegisterMetaType<Calculator::Operation>();
}

double Calculator::compute(Calculator::Operation operation, double a, double b)
{
    // Stays NaN for a division by zero and for an operation value that matches no case.
    double result = std::numeric_limits<double>::quiet_NaN();
    QString symbol;
    switch (operation) {
    case Add:
        result = a + b;
        symbol = QStringLiteral("+");
        break;
    case Subtract:
        result = a - b;
        symbol = QStringLiteral("\u2212");
        break;
    case Multiply:
        result = a * b;
        symbol = QStringLiteral("\u00d7");
        break;
    case Divide:
        // JSON has no infinity; a NaN goes out as null.
        if (b != 0)
            result = a / b;
        symbol = QStringLiteral("\u00f7");
        break;
    case Power:
        result = qPow(a, b);
        symbol = QStringLiteral("^");
        break;
    }
    // Overflow ends here too: 10 to the power of 400 is infinite, becomes NaN and is shown as "10
    // ^ 400 = undefined".
    if (!qIsFinite(result))
        result = std::numeric_limits<double>::quiet_NaN();
    const QString resultText
        = qIsNaN(result) ? QStringLiteral("undefined") : QString::number(result);
    // The text has at most six significant digits, so 1234567 reads 1.23457e+06, while the second
    // argument carries the full value.
    Q_EMIT computed(QStringLiteral("%1 %2 %3 = %4")
                        .arg(QString::number(a), symbol, QString::number(b), resultText),
        result);
    return result;
}

int Calculator::add(int a, int b) const
{
    return a + b;
}

double Calculator::add(double a, double b) const
{
    return a + b;
}

QString Calculator::add(const QString &a, const QString &b) const
{
    return a + b;
}

double Calculator::add(const QVariantList &values) const
{
    double sum = 0;
    // A value that cannot be converted yields 0 and leaves the sum as it is.
    for (const QVariant &value : values)
        sum += value.toDouble();
    return sum;
}

QVariantMap Calculator::statistics(const QVariantList &values) const
{
    QVector<double> numbers;
    for (const QVariant &value : values) {
        bool ok = false;
        // Unlike in add(), values that are not numbers are left out, as a 0 would distort the mean
        // and the minimum.
        const double number = value.toDouble(&ok);
        if (ok)
            numbers.append(number);
    }
    // Without any number the count of 0 is the sole entry, which also keeps the mean from dividing
    // by zero.
    QVariantMap result {{QStringLiteral("count"), numbers.size()}};
    if (numbers.isEmpty())
        return result;
    std::sort(numbers.begin(), numbers.end());
    const double sum = std::accumulate(numbers.cbegin(), numbers.cend(), 0.0);
    // For 10, "x", 1, 2, 3 the sorted numbers are 1, 2, 3, 10 and middle is 2, so the median is (2
    // + 3) / 2 = 2.5 and the mean 16 / 4 = 4.
    const int middle = numbers.size() / 2;
    result.insert(QStringLiteral("sum"), sum);
    result.insert(QStringLiteral("mean"), sum / numbers.size());
    result.insert(QStringLiteral("median"),
        numbers.size() % 2 ? numbers.at(middle)
                           : (numbers.at(middle - 1) + numbers.at(middle)) / 2);
    result.insert(QStringLiteral("min"), numbers.first());
    result.insert(QStringLiteral("max"), numbers.last());
    return result;
}
