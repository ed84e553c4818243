/*
 * Presents a sliding slice of a long result as a model of its own. It holds no cell values, just
 * the first source row and a row count, and shifts rows by that first row whenever an index passes
 * between view and source. Source signals drive it: growth at the end extends the slice, changed
 * cells are clipped to it, and other structural changes reset it. The count never exceeds the
 * source's rows, which the clamps rely on.
 */
#include "viewers/sqlite/SQLiteRowWindow.h"

#include "viewers/sqlite/SQLiteResultModel.h"

#include <algorithm>

namespace zembo {

SQLiteRowWindow::SQLiteRowWindow(SQLiteResultModel *source, QObject *parent)
    : QAbstractTableModel(parent), m_source(source), m_count(std::min(WindowRows, source->rowCount()))
{
    // Begin and end are forwarded separately, so the window's reset brackets the source's own and
    // the new count is read after the source has changed.
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
    connect(source, &QAbstractItemModel::modelReset, this, [this] {
        m_first = 0;
        m_count = std::min(WindowRows, m_source->rowCount());
        endResetModel();
    });
    connect(source, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { sourceRowsInserted(first, last); });
    connect(source, &QAbstractItemModel::dataChanged, this, &SQLiteRowWindow::sourceDataChanged);
    connect(source, &QAbstractItemModel::headerDataChanged, this,
            [this](Qt::Orientation orientation, int first, int last) {
                if (orientation == Qt::Horizontal)
                    emit headerDataChanged(orientation, first, last);
            });
    // The result only grows at its end or is reset; anything else is shown afresh.
    connect(source, &QAbstractItemModel::rowsRemoved, this, &SQLiteRowWindow::resetFromSource);
    connect(source, &QAbstractItemModel::rowsMoved, this, &SQLiteRowWindow::resetFromSource);
    connect(source, &QAbstractItemModel::columnsInserted, this, &SQLiteRowWindow::resetFromSource);
    connect(source, &QAbstractItemModel::columnsRemoved, this, &SQLiteRowWindow::resetFromSource);
    connect(source, &QAbstractItemModel::layoutChanged, this, &SQLiteRowWindow::resetFromSource);
}

void SQLiteRowWindow::resetFromSource()
{
    beginResetModel();
    // The count comes first: at most the source's row count, it keeps the clamp's upper bound from
    // falling below 0. A window at 5000 with 7000 rows left counts 3000 and moves back to 4000.
    m_count = std::min(WindowRows, m_source->rowCount());
    m_first = std::clamp(m_first, 0, m_source->rowCount() - m_count);
    endResetModel();
}

void SQLiteRowWindow::setFirstRow(int row)
{
    row = std::clamp(row, 0, m_source->rowCount() - m_count);
    if (row == m_first)
        return;
    const int shift = row - m_first;
    // A layout change, unlike a reset, lets views keep their selection. It is announced before
    // persistentIndexList() is read because listeners may create persistent indexes in answer.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &index : from) {
        // Moving from 0 to 1000 turns window row 1500 into 500, the same result row; row 200 would
        // become -800, so its index turns invalid.
        const int moved = index.row() - shift;
        to << (moved >= 0 && moved < m_count ? createIndex(moved, index.column()) : QModelIndex());
    }
    m_first = row;
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QModelIndex SQLiteRowWindow::indexForSourceRow(int row, int column) const
{
    return index(row - m_first, column);
}

const SQLiteValue *SQLiteRowWindow::valueAt(int row, int column) const
{
    // Checked here because a row outside the window can still be a row of the source.
    if (row < 0 || row >= m_count)
        return nullptr;
    return m_source->valueAt(m_first + row, column);
}

QModelIndex SQLiteRowWindow::toSource(const QModelIndex &index) const
{
    return index.isValid() ? m_source->index(m_first + index.row(), index.column()) : QModelIndex();
}

void SQLiteRowWindow::sourceRowsInserted(int first, int last)
{
    if (first < m_first + m_count) {
        resetFromSource();
        return;
    }
    // A window of 1000 rows at 0 whose result grows to 50000 gains rows 1000 to 2999; a full
    // window stays as it is.
    const int count = std::min(WindowRows, m_source->rowCount() - m_first);
    if (count <= m_count || m_first + m_count < first)
        return;
    Q_UNUSED(last);
    beginInsertRows({}, m_count, count - 1);
    m_count = count;
    endInsertRows();
}

void SQLiteRowWindow::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                        const QList<int> &roles)
{
    // With the window at 1000, source rows 900 to 1200 become 0 to 200; a range wholly outside
    // leaves top above bottom and signals nothing.
    const int top = std::max(topLeft.row() - m_first, 0);
    const int bottom = std::min(bottomRight.row() - m_first, m_count - 1);
    if (top <= bottom)
        emit dataChanged(index(top, topLeft.column()), index(bottom, bottomRight.column()), roles);
}

int SQLiteRowWindow::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count;
}

int SQLiteRowWindow::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_source->columnCount();
}

QVariant SQLiteRowWindow::data(const QModelIndex &index, int role) const
{
    return m_source->data(toSource(index), role);
}

QVariant SQLiteRowWindow::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Rows are numbered as in the result.
    return m_source->headerData(orientation == Qt::Vertical ? m_first + section : section, orientation, role);
}

Qt::ItemFlags SQLiteRowWindow::flags(const QModelIndex &index) const
{
    return m_source->flags(toSource(index));
}

bool SQLiteRowWindow::setData(const QModelIndex &index, const QVariant &value, int role)
{
    return m_source->setData(toSource(index), value, role);
}

} // namespace zembo
