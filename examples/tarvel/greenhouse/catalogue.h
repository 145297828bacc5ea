// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#ifndef CATALOGUE_H
#define CATALOGUE_H

#include <QtCore/QAbstractTableModel>
#include <QtCore/QHash>
#include <QtCore/QString>

// The seed bank's catalogue: a million lots, computed from their row, with a note that
// clients may write. Pages read it a window at a time.
class Catalogue : public QAbstractTableModel
{
    Q_OBJECT
    Q_PROPERTY(int lots READ lots CONSTANT)
public:
    enum Column { LotColumn, VarietyColumn, GerminationColumn, NoteColumn, ColumnCount };

    explicit Catalogue(int lots = 1000000, QObject *parent = nullptr);

    int lots() const { return m_lots; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    int m_lots;
    QHash<int, QString> m_notes;
};

#endif // CATALOGUE_H
