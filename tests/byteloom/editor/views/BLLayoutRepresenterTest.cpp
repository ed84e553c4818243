// The layout rules as tables, and the bytes-per-line search against a brute-force model.
#include "BLLayoutRepresenter.h"
#include "BLLayoutRepresenterView.h"
#include "BLVerticalScrollerRepresenter.h"
#include "ViewsTestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace byteloom;
using namespace byteloom::test;

namespace {

// A representer whose minimum width is base + perByte × bytes per line.
class WidthRepresenter : public BLRepresenter
{
public:
    // The mask is only stored here; createView() puts it on the widget. In position, x orders the
    // views within a row from left to right and y picks the row.
    WidthRepresenter(float base, float perByte, QPointF position, unsigned mask)
        : m_base(base), m_perByte(perByte), m_mask(mask)
    {
        setLayoutPosition(position);
    }
    std::unique_ptr<BLRepresenterViewHandle> createView() override
    {
        auto *widget = new BLRepresenterWidget;
        widget->setAutoresizingMask(m_mask);
        return BLRepresenterWidget::handleFor(widget);
    }
    float minimumViewWidthForBytesPerLine(std::uint64_t bytes) const override
    {
        // A straight line in the byte count: base 10 and 2 per byte need 10 + 2 × 16 = 42 points
        // at 16 bytes. With perByte 0 the width is fixed, which is how the tests make a gutter.
        return m_base + m_perByte * static_cast<float>(bytes);
    }
    BLRepresenterWidget *widget() { return BLRepresenterWidget::widgetOf(this); }

private:
    float m_base, m_perByte;
    unsigned m_mask;
};

constexpr unsigned W = BLRepresenterWidget::FlexibleWidth;
constexpr unsigned H = BLRepresenterWidget::FlexibleHeight;

// Members are destroyed in reverse order, so the representers and the layout let go of their
// pointers before the controller goes.
struct Layout
{
    BLController controller;
    std::shared_ptr<BLLayoutRepresenter> layout = std::make_shared<BLLayoutRepresenter>();
    std::vector<std::shared_ptr<BLRepresenter>> reps;

    Layout() { controller.addRepresenter(layout); }
    // Runs while every member is still alive, and detaches the views from the layout before any of
    // them can be destroyed.
    ~Layout()
    {
        for (auto &rep : reps)
            layout->removeRepresenter(rep);
    }
    // Joins the controller first and the layout second. The returned raw pointer stays valid for
    // the life of this Layout because reps keeps a shared pointer to the same object.
    template <typename R, typename... Args> R *add(Args &&...args)
    {
        auto rep = std::make_shared<R>(std::forward<Args>(args)...);
        reps.push_back(rep);
        controller.addRepresenter(rep);
        layout->addRepresenter(rep);
        return rep.get();
    }
    // Setting the frame lays out at once: the tests read the views' frames straight after this
    // call, with no event loop in between.
    void resize(double w, double h) { layout->layoutView()->setFrame(QRectF(0, 0, w, h)); }
};

} // namespace

TEST(BLLayoutRepresenter, BytesPerLineSearchMatchesBruteForce)
{
    // The standard fixes the output of mt19937 for a given seed, so each run sees the same 200
    // rounds and the round number in a failure message is enough to reproduce it.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const int rows = 1 + int(rng() % 3);
        std::vector<std::vector<std::pair<float, float>>> widths(rows);
        std::vector<BLLayoutRepresenter::LayoutRow> infos(rows);
        std::vector<std::unique_ptr<WidthRepresenter>> owned;
        for (int r = 0; r < rows; ++r) {
            const int count = 1 + int(rng() % 3);
            for (int i = 0; i < count; ++i) {
                const float base = float(rng() % 40);
                // Runs from 0.5 to 15 in steps of a half. It is above zero, so every row grows
                // with the column count and the counting loop below must end. Halves and whole
                // bases also add up exactly in float, which makes the comparison with the width
                // exact.
                const float perByte = 0.5f + float(rng() % 30) / 2;
                widths[r].push_back({base, perByte});
                owned.push_back(std::make_unique<WidthRepresenter>(base, perByte, QPointF(i, r), 0));
                BLRepresenterLayoutViewInfo info;
                // A plain pointer: owned keeps the representers alive until the search has run,
                // and growing that vector moves the unique pointers but not the objects.
                info.rep = owned.back().get();
                infos[r].push_back(info);
            }
        }
        const std::uint32_t granularity = 1 + rng() % 4;
        BLController controller;
        controller.setBytesPerColumn(granularity);
        auto layout = std::make_shared<BLLayoutRepresenter>();
        controller.addRepresenter(layout);
        const float width = float(rng() % 800);
        // Largest column count for which every row fits, found by counting up.
        std::uint64_t columns = 0;
        // All rows share one column count, so a single row that is too wide ends the loop. Widths
        // only grow with c, so no larger count could fit after the first failure.
        for (std::uint64_t c = 1;; ++c) {
            bool fits = true;
            for (const auto &row : widths) {
                float sum = 0;
                for (auto [base, perByte] : row)
                    sum += base + perByte * float(c * granularity);
                fits = fits && sum <= width;
            }
            if (!fits)
                break;
            columns = c;
        }
        // One row with base 10 and 2 per byte, granularity 4 and width 50: five columns need 10 +
        // 2 × 20 = 50 and fit, six need 58, so the answer is 20 bytes. If not even one column
        // fits, columns stays 0 and the expected answer is still one column.
        EXPECT_EQ(layout->_computeBytesPerLineForArraysOfLayoutInfosForLayoutInRect(infos,
                                                                                    QRectF(0, 0, width, 100)),
                  std::max<std::uint64_t>(columns, 1) * granularity)
            << "round " << round;
    }
}

// The first case leaves 125 − 114 = 11 points, so hex and text get 5 each and one point stays
// unused at the right. In the second the gutter gives up its 30: 125 − 84 = 41 leaves 20 each, 42
// + 20 = 62. Both times text ends at 124, which puts the scroller at 124 − 8 = 116.
TEST(BLLayoutRepresenter, SpareWidthGoesInWholeSharesAndTheScrollerLiesOverTheColumnBefore)
{
    struct Case
    {
        const char *name;
        float width;
        float gutterAlpha;
        // Expected frames (x, width) of gutter, hex, text, scroller.
        std::vector<std::pair<float, float>> frames;
    };
    // Gutter 30 fixed; hex and text 10 + 2/byte flexible; scroller 8. At 16 bytes the row
    // takes 30 + 42 + 42 = 114 (+8 counted by the search); 17 bytes would need 126.
    const std::vector<Case> cases = {
        {"eleven spare points give five to each", 125, 1, {{0, 30}, {30, 47}, {77, 47}, {116, 8}}},
        {"a collapsed view keeps its place at width zero", 125, 0, {{0, 0}, {0, 62}, {62, 62}, {116, 8}}},
    };
    for (const Case &c : cases) {
        Layout l;
        auto *gutter = l.add<WidthRepresenter>(30.f, 0.f, QPointF(-1, 0), H);
        auto *hex = l.add<WidthRepresenter>(10.f, 2.f, QPointF(0, 0), W | H);
        auto *text = l.add<WidthRepresenter>(10.f, 2.f, QPointF(1, 0), W | H);
        auto *scroller = l.add<BLVerticalScrollerRepresenter>();
        // Set before the resize, since the resize is what lays the row out with this alpha.
        gutter->widget()->setAlpha(c.gutterAlpha);
        l.resize(c.width, 50);
        // Same order as the frames in the table: gutter, hex, text, scroller.
        const std::vector<QRectF> frames = {gutter->view()->frame(), hex->view()->frame(),
                                            text->view()->frame(), scroller->view()->frame()};
        // The search counts the collapsed view too: 16 bytes per line either way.
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_FLOAT_EQ(frames[i].x(), c.frames[i].first) << c.name << " view " << i;
            EXPECT_FLOAT_EQ(frames[i].width(), c.frames[i].second) << c.name << " view " << i;
        }
        // The scroller always ends at the right edge of the column before it.
        EXPECT_FLOAT_EQ(frames[3].right(), frames[2].right()) << c.name;
        for (const QRectF &frame : frames)
            EXPECT_FLOAT_EQ(frame.height(), 50) << c.name;
    }
}

// One column of 4 bytes needs 500 + 2 × 4 = 508 points and only 100 are there, yet the answer must
// not drop to zero bytes per line.
TEST(BLLayoutRepresenter, NothingFitsStillGivesOneColumn)
{
    Layout l;
    l.controller.setBytesPerColumn(4);
    l.add<WidthRepresenter>(500.f, 2.f, QPointF(0, 0), W | H);
    l.resize(100, 50);
    EXPECT_EQ(l.layout->_computeBytesPerLineForArraysOfLayoutInfosForLayoutInRect(
                  l.layout->arraysOfLayoutInfos(), QRectF(0, 0, 100, 50)),
              4u);
}

// One flexible view is enough to make its row flexible, so row 0 grows although top itself does
// not. The 1.5 points left after two whole shares of 32 stay unused below the last row, which ends
// at 99.
TEST(BLLayoutRepresenter, SpareHeightGoesToFlexibleRowsAndFixedViewsSitAtTheBottom)
{
    Layout l;
    auto *top = l.add<WidthRepresenter>(10.f, 0.f, QPointF(0, 0), 0);
    auto *topFlexible = l.add<WidthRepresenter>(10.f, 0.f, QPointF(1, 0), H);
    auto *fixedRow = l.add<WidthRepresenter>(10.f, 0.f, QPointF(0, 1), 0);
    auto *bottom = l.add<WidthRepresenter>(10.f, 0.f, QPointF(0, 2), H);
    // The heights of the views without a flexible height come from their current frames, so these
    // must be set before the resize that is checked.
    top->view()->setFrame(QRectF(0, 0, 10, 20));
    fixedRow->view()->setFrame(QRectF(0, 0, 10, 15));
    l.resize(100, 100.5);
    // Rows: 20 (flexible), 15 (fixed), 0 (flexible); spare 65.5 → 32 each.
    EXPECT_EQ(topFlexible->view()->frame(), QRectF(10, 0, 10, 52));
    // Row 0 is 20 + 32 = 52 high; top keeps its 20 and sits at the bottom of the row, at 52 − 20 =
    // 32.
    EXPECT_EQ(top->view()->frame(), QRectF(0, 32, 10, 20));
    EXPECT_EQ(fixedRow->view()->frame(), QRectF(0, 52, 10, 15));
    EXPECT_EQ(bottom->view()->frame(), QRectF(0, 67, 10, 32));
}

TEST(BLLayoutRepresenter, AddingLaysOutAtOnceAndRemovingTheLastLeavesAnEmptyView)
{
    Layout l;
    // The size is set while the layout is still empty, so the frame checked below can only come
    // from adding the representer.
    l.resize(200, 40);
    auto rep = std::make_shared<WidthRepresenter>(10.f, 1.f, QPointF(0, 0), W | H);
    l.controller.addRepresenter(rep);
    l.layout->addRepresenter(rep);
    // The only view is flexible both ways, so it takes the whole area whatever the bytes per line.
    EXPECT_EQ(rep->view()->frame(), QRectF(0, 0, 200, 40));
    EXPECT_EQ(rep->widget()->parentWidget(), l.layout->layoutView());
    // Leaves the layout only; the controller still holds the representer.
    l.layout->removeRepresenter(rep);
    EXPECT_EQ(rep->widget()->parentWidget(), nullptr);
    EXPECT_TRUE(l.layout->layoutView()->findChildren<BLRepresenterWidget *>().isEmpty());
    EXPECT_TRUE(l.layout->representers().empty());
    EXPECT_EQ(l.layout->minimumViewWidthForLayoutInProposedWidth(100), 0);
}

// With no representer set the name prints as (null). Numbers are rounded to one decimal, 30.26 to
// 30.3, and an alpha of 0 adds the word hidden.
TEST(BLLayoutRepresenter, InfoDescription)
{
    BLRepresenterLayoutViewInfo info;
    info.frame = QRectF(1, 2, 30.26, 40);
    info.layoutPosition = QPointF(-1, 0);
    info.alpha = 0;
    EXPECT_EQ(
        info.description(),
        QStringLiteral("<(null) : frame = (1.0:2.0 30.3:40.0) layoutPosition = -1.0:0.0 alpha=0.0 hidden>"));
}

// The same sharing rule on the real columns: 5 points each means that 10 or 11 whole points were
// spare. The scroller lies over the end of the text column and takes no width from it.
TEST(BLLayoutRepresenter, EditorRowGivesGutterItsPreferredWidthAndBothColumnsFivePoints)
{
    HexViews views(std::vector<std::uint8_t>(32, 0x41));
    EXPECT_EQ(views.controller->bytesPerLine(), 16u);
    const QRectF gutter = views.gutter->view()->frame();
    const QRectF hex = views.hex->view()->frame();
    const QRectF text = views.text->view()->frame();
    const QRectF scroller = views.scrollerRepresenter->view()->frame();
    EXPECT_FLOAT_EQ(gutter.width(), views.gutter->preferredWidth());
    EXPECT_FLOAT_EQ(hex.width(), views.hex->minimumViewWidthForBytesPerLine(16) + 5);
    EXPECT_FLOAT_EQ(text.width(), views.text->minimumViewWidthForBytesPerLine(16) + 5);
    EXPECT_FLOAT_EQ(scroller.width(), 8);
    EXPECT_FLOAT_EQ(scroller.right(), text.right());
    EXPECT_FLOAT_EQ(hex.x(), gutter.right());
    EXPECT_FLOAT_EQ(text.x(), hex.right());
}
