#pragma once

#include <QTableView>
#include <QTimer>

#include <optional>

class QScrollBar;

namespace zembo {

class SQLiteResultModel;
class SQLiteRowWindow;

// The grid of a result: a QTableView over a SQLiteRowWindow that moves along the rows as
// the grid scrolls, so the view keeps state for a few thousand rows however long the result
// is. All rows have the height of the row header's default section.
//
// The view's own vertical scroll bar stays hidden and scrolls within the window;
// rowScrollBar() spans every row of the result and is laid out by the owner beside the
// grid. Touch scrolling, the wheel, keys (arrows, Page Up/Down, Ctrl+Home/End, Tab) and the row
// scroll bar move the window as needed. The current cell and its selection leave the
// window with their row (an open field is written first) and come back with it.
class SQLiteGridView : public QTableView
{
    Q_OBJECT
public:
    explicit SQLiteGridView(SQLiteResultModel *model, QWidget *parent = nullptr);

    SQLiteRowWindow *rowWindow() const { return m_window; }
    QScrollBar *rowScrollBar() const { return m_rowBar; }

    // The distance of the viewport's top from the top of the first row of the result.
    qint64 contentOffset() const;
    qint64 maximumContentOffset() const;
    void setContentOffset(qint64 offset);
    // Scrolls a row of the result into view.
    void scrollToRow(int row, ScrollHint hint = EnsureVisible);
    // The result's row at a viewport position; -1 below the last row.
    int resultRowAt(int y) const;
    // The grid's index of a cell of the result; invalid while its row is outside the window.
    QModelIndex indexForResultRow(int row, int column) const;

protected:
    bool event(QEvent *event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void updateGeometries() override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    int uniformRowHeight() const;
    // Moves the window; false when it stays.
    bool moveWindow(int firstRow);
    void keepWindowAroundView();
    void updateRowScrollBar();

    struct ParkedCell
    {
        int row;
        int column;
        bool selected;
    };

    SQLiteRowWindow *m_window;
    QScrollBar *m_rowBar;
    // Units of the row scroll bar in pixels (more than one when the rows' height does not
    // fit into its range).
    qint64 m_barScale = 1;
    bool m_adjusting = false;
    bool m_parking = false;
    // The view's own scrolling moves the window once it is done.
    QTimer m_recentre;
    std::optional<ParkedCell> m_parked;
};

} // namespace zembo
