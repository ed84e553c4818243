#include "viewers/sqlite/SQLiteGridView.h"

#include "viewers/sqlite/SQLiteResultModel.h"
#include "viewers/sqlite/SQLiteRowWindow.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QScrollEvent>
#include <QScrollPrepareEvent>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>
#include <limits>

namespace zembo {

namespace {

// The window moves once the viewport comes this close to one of its ends (unless that is
// an end of the result too): its rows then lie around the viewport's.
constexpr int WindowMargin = 500;

// The program's style with black grid lines, flat headers and a flat row scroll bar, shared
// by every grid, which takes it instead of a style sheet (that restyled the grid's scroll
// bars too and made each statement screen slow to build). The row scroll bar is a groove and
// a handle in solid colours, without arrow buttons (it is dragged, or tapped beside the
// handle for a page): the shaded bar of the general style took about a fifth of a table's
// first frame, its tall shaded fills each handed to several threads.
class GridStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    // The shortest handle, long enough to take with a finger over a million rows.
    static constexpr int MinimumHandle = 44;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_Table_GridLineColor)
            return int(QColor(Qt::black).rgba());
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // A row's panel is drawn only when selected or in alternating colours; the grid asks
        // for it under every cell, and the general style works out its colours each time.
        if (element == PE_PanelItemViewRow && !(option->state & State_Selected))
            if (const auto *item = qstyleoption_cast<const QStyleOptionViewItem *>(option);
                item && !(item->features & QStyleOptionViewItem::Alternate))
                return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        // Flat header sections in solid colours, a line at their end and foot.
        if (element == CE_HeaderSection || element == CE_HeaderEmptyArea) {
            const QRect r = option->rect;
            painter->fillRect(r, option->palette.button());
            const QColor line = option->palette.color(QPalette::Mid);
            if (element == CE_HeaderSection)
                painter->fillRect(QRect(r.right(), r.top(), 1, r.height()), line);
            painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), line);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget) const override
    {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const QRect groove = bar->rect;
        const bool vertical = bar->orientation == Qt::Vertical;
        const int length = vertical ? groove.height() : groove.width();
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        const int handle =
            std::clamp(range > 0 ? int(qint64(length) * bar->pageStep / (range + bar->pageStep)) : length,
                       std::min(length, MinimumHandle), length);
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                  length - handle, bar->upsideDown);
        // Spans [from, to) along the bar, across all of it.
        const auto along = [&](int from, int to) {
            return vertical ? QRect(groove.x(), groove.y() + from, groove.width(), to - from)
                            : QRect(groove.x() + from, groove.y(), to - from, groove.height());
        };
        switch (sub) {
        case SC_ScrollBarGroove:
            return groove;
        case SC_ScrollBarSlider:
            return along(start, start + handle);
        case SC_ScrollBarSubPage:
            return along(0, start);
        case SC_ScrollBarAddPage:
            return along(start + handle, length);
        default:
            return {};
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        if (control != CC_ScrollBar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        painter->fillRect(option->rect, QColor(0xf0, 0xf0, 0xf0));
        const QRect handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
        const bool held = option->activeSubControls & SC_ScrollBarSlider && option->state & State_Sunken;
        painter->fillRect(handle.adjusted(2, 2, -2, -2),
                          held ? QColor(0x60, 0x60, 0x60) : QColor(0xa0, 0xa0, 0xa0));
    }

    static QStyle *shared()
    {
        static QPointer<GridStyle> style;
        if (!style) {
            style = new GridStyle(QStyleFactory::create(QApplication::style()->name()));
            style->setParent(qApp);
        }
        return style;
    }
};

} // namespace

SQLiteGridView::SQLiteGridView(SQLiteResultModel *model, QWidget *parent)
    : QTableView(parent), m_window(new SQLiteRowWindow(model, this)),
      m_rowBar(new QScrollBar(Qt::Vertical, this))
{
    // A widget's style reaches none of its children: the headers and the row bar take it too.
    for (QWidget *widget :
         std::initializer_list<QWidget *>{this, horizontalHeader(), verticalHeader(), m_rowBar})
        widget->setStyle(GridStyle::shared());
    // The grid's lines bound it; a frame of the style around them would only thicken its edge.
    setFrameShape(QFrame::NoFrame);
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
