// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

#include "catalogue.h"

namespace {
// Answers a large table without storing it: lot, variety and germination are worked out from the
// row number on each read, and only the notes take memory, in a hash keyed by row. The view asks
// for sizes and flags, then reads cells through data(). Writes reach the note column alone, and
// dataChanged tells the views of them.
const char *const varieties[] = {"Tomato", "Basil", "Lettuce", "Pepper", "Cucumber", "Radish",
    "Spinach", "Parsley", "Bean", "Pea", "Carrot", "Chard"};
constexpr int varietyCount = int(sizeof(varieties) / sizeof(varieties[0]));
} // namespace

Catalogue::Catalogue(int lots, QObject *parent)
    : QAbstractTableModel(parent)
    , m_lots(lots)
{
}

int Catalogue::rowCount(const QModelIndex &parent) const
{
    // The table is flat: only the invalid root index has rows, and a cell has none.
    return parent.isValid() ? 0 : m_lots;
}

int Catalogue::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant Catalogue::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const int row = index.row();
    switch (index.column()) {
    case LotColumn:
        // Counted from one and padded to seven digits: row 0 reads "Lot 0000001".
        return QStringLiteral("Lot %1").arg(row + 1, 7, 10, QLatin1Char('0'));
    case VarietyColumn:
        // The names repeat every twelve rows, so row 12 is a Tomato again.
        return QString::fromLatin1(varieties[row % varietyCount]);
    // The top byte of the wrapped 32-bit product is 0 to 255, and its remainder by 40 puts the
    // result in 60 to 99. Row 1 gives 158, then 38, so 98.
    case GerminationColumn:
        // Made up, but the same for a row every time it is read.
        return 60 + int((quint32(row) * 2654435761u) >> 24) % 40;
    case NoteColumn:
        return m_notes.value(row);
    default:
        return QVariant();
    }
}

bool Catalogue::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || index.column() != NoteColumn || role != Qt::EditRole)
        return false;
    const QString note = value.toString().simplified().left(200);
    // An unchanged note counts as written but signals nothing. A row without an entry reads as an
    // empty string, so clearing it again ends here too.
    if (note == m_notes.value(index.row()))
        return true;
    // Empty notes are dropped rather than stored, so the hash holds only rows that have one.
    if (note.isEmpty())
        m_notes.remove(index.row());
    else
        m_notes.insert(index.row(), note);
    Q_EMIT dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

Qt::ItemFlags Catalogue::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == NoteColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant Catalogue::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case LotColumn:
        return QStringLiteral("Lot");
    case VarietyColumn:
        return QStringLiteral("Variety");
    case GerminationColumn:
        return QStringLiteral("Germination %");
    case NoteColumn:
        return QStringLiteral("Note");
    default:
        return QVariant();
    }
}
