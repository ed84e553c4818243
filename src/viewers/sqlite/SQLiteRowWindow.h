#pragma once

#include <QAbstractTableModel>

namespace zembo {

class SQLiteResultModel;
struct SQLiteValue;

// A window of at most `WindowRows` consecutive rows of a SQLiteResultModel, for the grid:
// a view keeps per-row state (the row header's sections) for every row of its model, so a
// million-row result is shown through a window that moves along it (SQLiteGridView).
// Row r of the window is row firstRow() + r of the result; moving the window keeps
// persistent indexes (current cell, selection, open editor) on their rows while those stay
// inside it. The result may only grow at its end or be reset.
class SQLiteRowWindow : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int WindowRows = 3000;

    explicit SQLiteRowWindow(SQLiteResultModel *source, QObject *parent = nullptr);

    SQLiteResultModel *source() const { return m_source; }
    // The result's row shown as row 0.
    int firstRow() const { return m_first; }
    // Moves the window, clamped so that it stays within the result.
    void setFirstRow(int row);
    // The window's index of a cell of the result; invalid outside the window.
    QModelIndex indexForSourceRow(int row, int column) const;
    int sourceRow(const QModelIndex &index) const { return m_first + index.row(); }
    const SQLiteValue *valueAt(int row, int column) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

private:
    QModelIndex toSource(const QModelIndex &index) const;
    void sourceRowsInserted(int first, int last);
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                           const QList<int> &roles);
    void resetFromSource();

    SQLiteResultModel *m_source;
    int m_first = 0;
    int m_count = 0;
};

} // namespace zembo
