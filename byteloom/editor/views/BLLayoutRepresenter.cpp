/*
 * Computes frames for the views of a list of representers and applies them in one go.
 * performLayout sorts the representers into rows, picks the bytes per line, gives each row its
 * minimum height and its widths, and then spreads spare height. The helpers change only the frames
 * copied into the rows; the views are touched in the last step. Nothing is laid out until there is
 * a controller and a representer list, and adding, removing, resizing or a relevant controller
 * change runs the whole layout again.
 */
#include "BLLayoutRepresenter.h"

#include "BLAssert.h"
#include "BLCoder.h"
#include "BLController.h"
#include "BLLayoutRepresenterView.h"
#include "BLVerticalScrollerRepresenter.h"

#include <algorithm>
#include <cmath>

namespace byteloom {

BLLayoutRepresenter::BLLayoutRepresenter() = default;

BLLayoutRepresenter::~BLLayoutRepresenter()
{
    // Clears the view's pointer back to this object, so that a late resize or pinch finds null.
    if (m_view)
        layoutView()->setLayoutRepresenter(nullptr);
}

std::unique_ptr<BLRepresenterViewHandle> BLLayoutRepresenter::createView()
{
    // The size is a placeholder until a real frame is set.
    auto *view = new BLLayoutRepresenterView(QRectF(0, 0, 100, 100));
    view->setLayoutRepresenter(this);
    // Representers that came with a decoded list: their views go into the new layout view.
    for (const auto &representer : m_representers)
        if (BLRepresenterWidget *widget = BLRepresenterWidget::widgetOf(representer.get())) {
            // setParent hides a widget in Qt, hence the show that follows.
            widget->setParent(view);
            widget->show();
        }
    return BLRepresenterWidget::handleFor(view);
}

void BLLayoutRepresenter::encodeWithCoder(BLCoder &coder) const
{
    BL_REQUIRE_KEYED_CODER(coder);
    BLRepresenter::encodeWithCoder(coder);
    std::vector<const BLCodable *> representers;
    for (const auto &representer : m_representers)
        representers.push_back(representer.get());
    coder.encodeObjectsForKey(representers, "BLRepresenters");
    coder.encodeBoolForKey(m_maximizesBytesPerLine, "BLMaximizesBytesPerLine");
}

void BLLayoutRepresenter::initWithCoder(BLCoder &coder)
{
    BL_REQUIRE_KEYED_CODER(coder);
    BLRepresenter::initWithCoder(coder);
    // List order is kept because it settles the order of representers with equal layout positions.
    m_representers = coder.decodeSharedObjectsOfClassForKey<BLRepresenter>("BLRepresenters");
    // Presence of the key counts, not the length, so a decoded empty list is still a list.
    m_hasRepresenterList = coder.containsValueForKey("BLRepresenters");
    m_maximizesBytesPerLine = coder.decodeBoolForKey("BLMaximizesBytesPerLine");
}

// The cast relies on createView making a BLLayoutRepresenterView; an override must do the same.
BLLayoutRepresenterView *BLLayoutRepresenter::layoutView()
{
    return static_cast<BLLayoutRepresenterView *>(BLRepresenterWidget::widgetOf(this));
}

// The view makes its pinch recognizer only when a controller is present, so a view made earlier
// has to be attached again. The base call comes first because the view asks for controller().
void BLLayoutRepresenter::_setController(BLController *controller)
{
    BLRepresenter::_setController(controller);
    if (m_view)
        layoutView()->setLayoutRepresenter(this);
}

std::vector<BLLayoutRepresenter::LayoutRow> BLLayoutRepresenter::arraysOfLayoutInfos() const
{
    std::vector<LayoutRow> rows;
    if (!m_hasRepresenterList)
        return rows;
    // Sorts a copy, leaving m_representers in the order of adding; the stable sort keeps that
    // order for equal positions.
    auto sorted = m_representers;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        const QPointF pa = a->layoutPosition(), pb = b->layoutPosition();
        if (pa.y() != pb.y())
            return pa.y() < pb.y();
        return pa.x() < pb.x();
    });
    for (const auto &representer : sorted) {
        BLRepresenterLayoutViewInfo info;
        info.rep = representer.get();
        info.view = representer->view();
        info.frame = info.view->frame();
        info.layoutPosition = representer->layoutPosition();
        if (auto *widget = BLRepresenterWidget::widgetOf(representer.get())) {
            info.autoresizingMask = widget->autoresizingMask();
            info.alpha = static_cast<float>(widget->alpha());
        }
        // Positions (0,0), (1,0) and (0,1) give a row of two and a row of one. The y values are
        // compared exactly, so 0 and 0.5 are separate rows. A row is created only to receive an
        // info, so none is empty.
        if (rows.empty() || rows.back().front().layoutPosition.y() != info.layoutPosition.y())
            rows.emplace_back();
        rows.back().push_back(info);
    }
    return rows;
}

// Child frames are relative to the layout view, hence the origin at 0,0 whatever the view's own
// position.
QRectF BLLayoutRepresenter::boundsRectForLayout() const
{
    auto *self = const_cast<BLLayoutRepresenter *>(this);
    const QRectF frame = self->view()->frame();
    return QRectF(0, 0, frame.width(), frame.height());
}

// Vertically flexible views do not count: fixed heights 20 and 30 beside a flexible 400 give 30. A
// row with flexible views alone gets 0 and lives on spare height.
float BLLayoutRepresenter::_computeMinHeightForLayoutInfos(const LayoutRow &row)
{
    BL_ASSERT(!row.empty());
    float result = 0;
    for (const auto &info : row)
        if (!(info.autoresizingMask & BLRepresenterWidget::FlexibleHeight))
            result = std::max(result, static_cast<float>(info.frame.height()));
    return result;
}

void BLLayoutRepresenter::_applyYLocationAndMinHeightToInfos(float y, float height, LayoutRow &row)
{
    for (auto &info : row) {
        info.frame.moveTop(y);
        if (info.autoresizingMask & BLRepresenterWidget::FlexibleHeight)
            info.frame.setHeight(height);
    }
}

// The first pass packs the views at their minimum widths from the left, the second widens the
// flexible ones. For example, in a width of 500 a flexible column of 400 and a scroller of 15
// start at 0 to 400 and 385 to 400; the spare 100 then makes them 0 to 500 and 485 to 500.
void BLLayoutRepresenter::_layoutInfosHorizontallyInRectWithBytesPerLine(LayoutRow &row, const QRectF &rect,
                                                                         std::uint64_t bytesPerLine)
{
    float x = static_cast<float>(rect.left());
    unsigned flexible = 0;
    for (auto &info : row) {
        const float width = info.rep->minimumViewWidthForBytesPerLine(bytesPerLine);
        // The scroller ends at x and does not advance it, so it overlaps the view before it.
        if (dynamic_cast<BLVerticalScrollerRepresenter *>(info.rep)) {
            info.frame.setLeft(x - width);
            info.frame.setWidth(width);
        } else {
            // An invisible view takes no width, and the next one starts at the same x.
            const float given = (info.alpha == 0 || info.hidden) ? 0 : width;
            info.frame.moveLeft(x);
            info.frame.setWidth(given);
            x += given;
        }
        if (info.autoresizingMask & BLRepresenterWidget::FlexibleWidth)
            ++flexible;
    }
    const float spare = static_cast<float>(rect.right()) - x;
    if (flexible == 0 || spare <= 0)
        return;
    // Whole points only: a spare 101.5 over two views gives 50 each, and the remaining 1.5 stays
    // empty at the right.
    const float share = std::floor(std::floor(spare) / static_cast<float>(flexible));
    if (share <= 0)
        return;
    // Carries the widening so far, so that later views shift right by it.
    float extra = 0;
    for (auto &info : row) {
        info.frame.moveLeft(info.frame.left() + extra);
        if (info.autoresizingMask & BLRepresenterWidget::FlexibleWidth) {
            info.frame.setWidth(info.frame.width() + share);
            extra += share;
        }
    }
}

// The widest row decides. The scroller's width counts here although placement does not advance
// past it.
float BLLayoutRepresenter::minimumViewWidthForBytesPerLine(std::uint64_t bytesPerLine) const
{
    float result = 0;
    for (const auto &row : arraysOfLayoutInfos()) {
        float sum = 0;
        for (const auto &info : row)
            sum += info.rep->minimumViewWidthForBytesPerLine(bytesPerLine);
        result = std::max(result, sum);
    }
    return result;
}

// Searches in whole columns, so the result is a multiple of the column size. Each row can only
// lower the limit found by the rows before it: with 4 bytes per column, a first row that fits 6
// columns and a second that fits 3 give 12 bytes.
std::uint64_t BLLayoutRepresenter::_computeBytesPerLineForArraysOfLayoutInfosForLayoutInRect(
    const std::vector<LayoutRow> &rows, const QRectF &rect) const
{
    const std::uint64_t granularity = std::max<std::uint64_t>(controller() ? bytesPerColumn() : 1, 1);
    const float width = static_cast<float>(rect.width());
    std::uint64_t columns = (0xFFFFFFFFull - 1) / granularity;
    for (const auto &row : rows) {
        // good is the largest count known to fit (0 is assumed to) and bad the smallest ruled out.
        // The halving relies on minimum widths not shrinking as bytes per line grow. With a limit
        // of 6 and room for 3, mid runs through 3, 5 and 4 and ends with good at 3.
        std::uint64_t good = 0, bad = columns + 1;
        while (good + 1 < bad) {
            const std::uint64_t mid = good + (bad - good) / 2;
            float sum = 0;
            bool exceeds = false;
            for (const auto &info : row) {
                sum += info.rep->minimumViewWidthForBytesPerLine(mid * granularity);
                if (sum > width) {
                    exceeds = true;
                    break;
                }
            }
            if (exceeds)
                bad = mid;
            else
                good = mid;
        }
        columns = good;
    }
    // If not even one column fits, one is returned all the same, and the row is wider than the
    // rect.
    return std::max<std::uint64_t>(columns, 1) * granularity;
}

bool BLLayoutRepresenter::_anyLayoutInfoIsVerticallyResizable(const LayoutRow &row)
{
    return std::any_of(row.begin(), row.end(), [](const auto &info) {
        return (info.autoresizingMask & BLRepresenterWidget::FlexibleHeight) != 0;
    });
}

// Every row moves by offset, to make room for growth above it, but only a row with a flexible view
// grows. The return value tells the caller whether the height was used up.
bool BLLayoutRepresenter::_addVerticalHeightAndOffsetToLayoutInfos(float height, float offset, LayoutRow &row)
{
    for (auto &info : row)
        info.frame.moveTop(info.frame.top() + offset);
    if (!_anyLayoutInfoIsVerticallyResizable(row))
        return false;
    const float total = _computeMinHeightForLayoutInfos(row) + height;
    for (auto &info : row) {
        if (info.autoresizingMask & BLRepresenterWidget::FlexibleHeight) {
            info.frame.setHeight(total);
        } else {
            // Fixed views drop to the bottom of the grown row: with a minimum of 30 and 50 added,
            // a view 20 high moves down 60. total includes the tallest fixed view, so diff cannot
            // be negative for a height of at least 0.
            const float diff = std::floor(total - static_cast<float>(info.frame.height()));
            BL_ASSERT(diff >= 0);
            info.frame.moveTop(info.frame.top() + diff);
        }
    }
    return true;
}

void BLLayoutRepresenter::_distributeVerticalSpaceToArraysOfLayoutInfos(float space,
                                                                        std::vector<LayoutRow> &rows)
{
    BL_ASSERT(space >= 0);
    const auto flexibleRows = static_cast<unsigned>(std::count_if(
        rows.begin(), rows.end(), [](const auto &row) { return _anyLayoutInfoIsVerticallyResizable(row); }));
    if (flexibleRows == 0)
        return;
    const float share = std::floor(std::floor(space) / static_cast<float>(flexibleRows));
    if (share <= 0)
        return;
    // Sums the growth of the rows above: with shares of 50, two flexible rows move by 0 and 50,
    // and a row after them by 100.
    float offset = 0;
    for (auto &row : rows)
        if (_addVerticalHeightAndOffsetToLayoutInfos(share, offset, row))
            offset += share;
}

void BLLayoutRepresenter::performLayout()
{
    BLController *ctl = controller();
    if (!ctl || !m_hasRepresenterList)
        return;
    std::vector<LayoutRow> rows = arraysOfLayoutInfos();
    if (rows.empty())
        return;
    // The early returns stand before this line, so each begin is matched by its end.
    const std::uint32_t token = ctl->beginPropertyChangeTransaction();
    const QRectF rect = boundsRectForLayout();
    const std::uint64_t bytesPerLine =
        m_maximizesBytesPerLine ? _computeBytesPerLineForArraysOfLayoutInfosForLayoutInRect(rows, rect)
                                : ctl->bytesPerLine();
    float y = static_cast<float>(rect.top());
    for (auto &row : rows) {
        BL_ASSERT(!row.empty());
        const float height = _computeMinHeightForLayoutInfos(row);
        _applyYLocationAndMinHeightToInfos(y, height, row);
        y += height;
        _layoutInfosHorizontallyInRectWithBytesPerLine(row, rect, bytesPerLine);
    }
    // Negative when the fixed heights exceed the rect; rows then run past the bottom and flexible
    // views keep their row's minimum height.
    const float spare = static_cast<float>(rect.bottom()) - y;
    if (spare > 0)
        _distributeVerticalSpaceToArraysOfLayoutInfos(spare, rows);
    for (const auto &row : rows)
        for (const auto &info : row)
            info.view->setFrame(info.frame);
    ctl->endPropertyChangeTransaction(token);
}

void BLLayoutRepresenter::addRepresenter(const std::shared_ptr<BLRepresenter> &representer)
{
    REQUIRE_NOT_NULL(representer);
    BL_ASSERT(std::find(m_representers.begin(), m_representers.end(), representer) == m_representers.end());
    BLRepresenterWidget *widget = BLRepresenterWidget::widgetOf(representer.get());
    BLLayoutRepresenterView *container = layoutView();
    BL_ASSERT(widget == nullptr || widget->parentWidget() != container);
    // Must be set before performLayout, which otherwise returns at once.
    m_hasRepresenterList = true;
    m_representers.push_back(representer);
    if (widget) {
        widget->setParent(container);
        widget->show();
    }
    performLayout();
}

void BLLayoutRepresenter::removeRepresenter(const std::shared_ptr<BLRepresenter> &representer)
{
    REQUIRE_NOT_NULL(representer);
    auto it = std::find(m_representers.begin(), m_representers.end(), representer);
    BL_ASSERT(it != m_representers.end());
    BLRepresenterWidget *widget = BLRepresenterWidget::widgetOf(representer.get());
    BL_ASSERT(widget == nullptr || widget->parentWidget() == layoutView());
    // Unparented first, so the layout view no longer counts it among its children.
    if (widget)
        widget->setParent(nullptr);
    m_representers.erase(it);
    performLayout();
}

// Finds the bytes per line that fit the width, then the width they need: at 10 points per column,
// 35 gives 30. The result exceeds the proposal when one column does not fit. It ignores
// m_maximizesBytesPerLine.
float BLLayoutRepresenter::minimumViewWidthForLayoutInProposedWidth(float width)
{
    const std::vector<LayoutRow> rows = arraysOfLayoutInfos();
    if (rows.empty())
        return 0;
    QRectF rect = boundsRectForLayout();
    rect.setWidth(width);
    return minimumViewWidthForBytesPerLine(
        _computeBytesPerLineForArraysOfLayoutInfosForLayoutInRect(rows, rect));
}

void BLLayoutRepresenter::controllerDidChange(BLControllerPropertyBits bits)
{
    BLRepresenter::controllerDidChange(bits);
    if (bits & (BLPropertyBytesPerColumn | BLPropertyLayoutMetrics))
        performLayout();
}

} // namespace byteloom
