#include "viewers/sqlite/SQLiteGridView.h"

#include "viewers/sqlite/SQLiteResultModel.h"
#include "viewers/sqlite/SQLiteRowWindow.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QScrollEvent>
#include <QScrollPrepareEvent>

#include <algorithm>
#include <limits>

namespace zembo {

namespace {

// The window moves once the viewport comes this close to one of its ends (unless that is
// an end of the result too): its rows then lie around the viewport's.
constexpr int WindowMargin = 500;

} // namespace

SQLiteGridView::SQLiteGridView(SQLiteResultModel *model, QWidget *parent)
    : QTableView(parent), m_window(new SQLiteRowWindow(model, this)),
      m_rowBar(new QScrollBar(Qt::Vertical, this))
{
    m_rowBar->hide();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(ScrollPerPixel);
    setModel(m_window);

    m_recentre.setSingleShot(true);
    m_recentre.setInterval(0);
    connect(&m_recentre, &QTimer::timeout, this, &SQLiteGridView::keepWindowAroundView);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (m_adjusting)
            return;
        updateRowScrollBar();
        // Not at once: the view may be in the middle of work on indexes of the window.
        m_recentre.start();
    });
    connect(m_rowBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_adjusting)
            setContentOffset(qint64(value) * m_barScale);
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        m_parked.reset();
        updateRowScrollBar();
    });
    connect(model, &QAbstractItemModel::rowsInserted, this, &SQLiteGridView::updateRowScrollBar);
}

int SQLiteGridView::uniformRowHeight() const
{
    return std::max(1, verticalHeader()->defaultSectionSize());
}

qint64 SQLiteGridView::contentOffset() const
{
    return qint64(m_window->firstRow()) * uniformRowHeight() + verticalScrollBar()->value();
}

qint64 SQLiteGridView::maximumContentOffset() const
{
    return std::max<qint64>(0, qint64(m_window->source()->rowCount()) * uniformRowHeight() -
                                   viewport()->height());
}

void SQLiteGridView::setContentOffset(qint64 offset)
{
    const int height = uniformRowHeight();
    offset = std::clamp<qint64>(offset, 0, maximumContentOffset());
    const int count = m_window->rowCount();
    const int first = m_window->firstRow();
    const int top = int(offset / height);
    const int visible = viewport()->height() / height + 2;
    const int margin = std::clamp((count - visible) / 2, 0, WindowMargin);
    const bool moved =
        ((first > 0 && top < first + margin) ||
         (first + count < m_window->source()->rowCount() && top + visible > first + count - margin)) &&
        moveWindow(top + visible / 2 - count / 2);
    QScrollBar *bar = verticalScrollBar();
    const qint64 inner = offset - qint64(m_window->firstRow()) * height;
    if (bar->maximum() < inner)
        updateGeometries();
    m_adjusting = true;
    bar->setValue(int(inner));
    m_adjusting = false;
    if (moved) {
        // The viewport was scrolled by the change of the offset within the window, which the
        // window's move undoes: it is drawn afresh and open fields go back over their cells.
        viewport()->update();
        updateEditorGeometries();
    }
    updateRowScrollBar();
}

void SQLiteGridView::keepWindowAroundView()
{
    setContentOffset(contentOffset());
}

bool SQLiteGridView::moveWindow(int firstRow)
{
    const int count = m_window->rowCount();
    firstRow = std::clamp(firstRow, 0, m_window->source()->rowCount() - count);
    if (firstRow == m_window->firstRow())
        return false;
    // The current cell leaving the window is remembered; clearing it writes an open field.
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        const int row = m_window->sourceRow(current);
        if (row < firstRow || row >= firstRow + count) {
            const ParkedCell parked{row, current.column(), selectionModel()->isSelected(current)};
            // The closed field hands the focus back to the grid, which must not pick a new
            // current cell for it (see focusInEvent()).
            m_parking = true;
            selectionModel()->setCurrentIndex({}, QItemSelectionModel::Clear);
            m_parking = false;
            m_parked = parked;
        }
    }
    m_window->setFirstRow(firstRow);
    if (m_parked && m_parked->row >= firstRow && m_parked->row < firstRow + count) {
        const ParkedCell parked = *m_parked;
        m_parked.reset();
        // Back as it was: neither scrolled to nor opened for editing.
        const EditTriggers triggers = editTriggers();
        const bool autoScrolls = hasAutoScroll();
        setEditTriggers(NoEditTriggers);
        setAutoScroll(false);
        selectionModel()->setCurrentIndex(m_window->indexForSourceRow(parked.row, parked.column),
                                          parked.selected ? QItemSelectionModel::ClearAndSelect
                                                          : QItemSelectionModel::NoUpdate);
        setAutoScroll(autoScrolls);
        setEditTriggers(triggers);
    }
    return true;
}

void SQLiteGridView::focusInEvent(QFocusEvent *event)
{
    // The item view makes the first cell current when the focus comes without one.
    if (m_parking)
        QAbstractScrollArea::focusInEvent(event);
    else
        QTableView::focusInEvent(event);
}

void SQLiteGridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (current.isValid())
        m_parked.reset();
    QTableView::currentChanged(current, previous);
}

void SQLiteGridView::scrollToRow(int row, ScrollHint hint)
{
    const int height = uniformRowHeight();
    const qint64 top = qint64(row) * height;
    const int viewHeight = viewport()->height();
    qint64 offset = contentOffset();
    switch (hint) {
    case PositionAtTop:
        offset = top;
        break;
    case PositionAtBottom:
        offset = top + height - viewHeight;
        break;
    case PositionAtCenter:
        offset = top + height / 2 - viewHeight / 2;
        break;
    default:
        if (top < offset)
            offset = top;
        else if (top + height > offset + viewHeight)
            offset = top + height - viewHeight;
    }
    setContentOffset(offset);
}

int SQLiteGridView::resultRowAt(int y) const
{
    const int row = rowAt(y);
    return row < 0 ? -1 : m_window->firstRow() + row;
}

QModelIndex SQLiteGridView::indexForResultRow(int row, int column) const
{
    return m_window->indexForSourceRow(row, column);
}

QModelIndex SQLiteGridView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    const int total = m_window->source()->rowCount();
    if (!current.isValid() || total == 0)
        return QTableView::moveCursor(cursorAction, modifiers);
    // Moves between rows count in rows of the result and bring the row into view first.
    int row = m_window->sourceRow(current);
    int column = current.column();
    const int page = std::max(1, viewport()->height() / uniformRowHeight());
    switch (cursorAction) {
    case MoveUp:
        --row;
        break;
    case MoveDown:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
    case MoveEnd:
        if (!(modifiers & Qt::ControlModifier))
            return QTableView::moveCursor(cursorAction, modifiers);
        column = QTableView::moveCursor(cursorAction, modifiers).column();
        row = cursorAction == MoveHome ? 0 : total - 1;
        break;
    case MoveNext:
    case MovePrevious: {
        // Tab and Backtab: on to the next or previous row from the end of one, wrapping
        // around at the ends of the result.
        const QModelIndex next = QTableView::moveCursor(cursorAction, modifiers);
        if (!next.isValid() || next.row() == current.row())
            return next;
        row = cursorAction == MoveNext ? (row + 1 < total ? row + 1 : 0) : (row > 0 ? row - 1 : total - 1);
        column = next.column();
        break;
    }
    default:
        return QTableView::moveCursor(cursorAction, modifiers);
    }
    row = std::clamp(row, 0, total - 1);
    scrollToRow(row);
    return m_window->indexForSourceRow(row, column);
}

bool SQLiteGridView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ScrollPrepare: {
        // Touch scrolling runs over every row of the result.
        if (!QTableView::event(event))
            return false;
        auto *prepare = static_cast<QScrollPrepareEvent *>(event);
        prepare->setContentPosRange(QRectF(0, 0, horizontalScrollBar()->maximum(), maximumContentOffset()));
        prepare->setContentPos(QPointF(horizontalScrollBar()->value(), contentOffset()));
        return true;
    }
    case QEvent::Scroll: {
        auto *scroll = static_cast<QScrollEvent *>(event);
        setContentOffset(qRound64(scroll->contentPos().y()));
        // The view scrolls horizontally and overshoots as usual, within the window.
        QScrollEvent inWindow(QPointF(scroll->contentPos().x(), verticalScrollBar()->value()),
                              scroll->overshootDistance(), scroll->scrollState());
        return QTableView::event(&inWindow);
    }
    default:
        return QTableView::event(event);
    }
}

void SQLiteGridView::updateGeometries()
{
    QTableView::updateGeometries();
    updateRowScrollBar();
}

void SQLiteGridView::updateRowScrollBar()
{
    const qint64 maximum = maximumContentOffset();
    m_barScale = 1 + maximum / (std::numeric_limits<int>::max() / 2);
    const bool adjusting = m_adjusting;
    m_adjusting = true;
    m_rowBar->setRange(0, int((maximum + m_barScale - 1) / m_barScale));
    m_rowBar->setPageStep(std::max<int>(1, int(viewport()->height() / m_barScale)));
    m_rowBar->setSingleStep(std::max<int>(1, int(uniformRowHeight() / m_barScale)));
    m_rowBar->setValue(int(contentOffset() / m_barScale));
    m_adjusting = adjusting;
    // Shown only where the owner laid it out.
    if (m_rowBar->parentWidget() != this)
        m_rowBar->setVisible(maximum > 0);
}

} // namespace zembo
