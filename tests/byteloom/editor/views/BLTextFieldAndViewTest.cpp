// The standalone hex field and hex view.
#include "BLController.h"
#include "BLHexTextRepresenter.h"
#include "BLLayoutRepresenter.h"
#include "BLLayoutRepresenterView.h"
#include "BLQtMainThreadDispatcher.h"
#include "BLRepresenterTextView.h"
#include "BLStringEncodingTextRepresenter.h"
#include "BLTextField.h"
#include "BLTextView.h"
#include "BLTextViewDelegate.h"
#include "BLViewTimer.h"
#include "EngineTestSupport.h"

#include "platform/ui/ManualGestureClock.h"

#include <QInputMethodEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace byteloom;
using namespace byteloom::test;

namespace {

class Recorder : public BLTextViewDelegate
{
public:
    std::vector<BLControllerPropertyBits> batches;
    void hexTextViewDidChangeProperties(BLTextView *, BLControllerPropertyBits bits) override
    {
        batches.push_back(bits);
    }
};

class Standalone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BLQtMainThreadDispatcher::install();
        BLViewTimer::setClock(&clock);
    }
    void TearDown() override { BLViewTimer::setClock(nullptr); }
    zembo::ManualGestureClock clock;
};

} // namespace

TEST_F(Standalone, FieldShowsTheHexColumnAndTakesTheTextColumnOnRequest)
{
    BLTextField field;
    field.resize(400, 30);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    EXPECT_TRUE(field.usesHexArea());
    EXPECT_FALSE(field.usesTextArea());
    field.setUsesTextArea(true);
    field.setUsesTextArea(true);
    EXPECT_EQ(field.layoutRepresenter()->representers().size(), 2u);
    EXPECT_EQ(field.controller()->representers().size(), 3u);
    field.setUsesHexArea(false);
    EXPECT_FALSE(field.usesHexArea());
    EXPECT_EQ(field.layoutRepresenter()->representers().size(), 1u);
    // The layout view covers all but the border: one point left, top and right, two below.
    EXPECT_EQ(field.layoutRepresenter()->layoutView()->frame(), QRectF(1, 1, 398, 27));
    field.setObjectValue(arrayWithBytes({1, 2, 3}));
    EXPECT_EQ(field.objectValue()->length(), 3u);
}

// The border lies inside the field: the bottom line in its last row, the line above it in
// the row before, the top line in its first row.
TEST_F(Standalone, FieldBorderIsDrawnInsideTheField)
{
    BLTextField field;
    field.resize(400, 30);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    const QImage image = field.grab().toImage();
    ASSERT_EQ(image.height(), 30 * int(image.devicePixelRatio()));
    const int scale = int(image.devicePixelRatio());
    const auto grey = [&](int y) { return QColor(image.pixel(200 * scale, y * scale)).red(); };
    EXPECT_EQ(grey(29), 114);
    EXPECT_EQ(grey(28), 203);
    EXPECT_EQ(grey(0), 218);
}

TEST_F(Standalone, FieldHandsTheKeyboardToItsFirstColumn)
{
    BLTextField field;
    field.resize(400, 30);
    field.show();
    field.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    EXPECT_TRUE(field.becomeFirstResponder());
    EXPECT_TRUE(field.hexRepresenter()->textView()->isFirstResponder());
    field.setUsesTextArea(true);
    field.setUsesHexArea(false);
    EXPECT_TRUE(field.becomeFirstResponder());
    EXPECT_TRUE(field.textRepresenter()->textView()->isFirstResponder());
}

TEST_F(Standalone, ViewDataFollowsTheContentsAndTellsItsDelegate)
{
    BLTextView view;
    view.resize(500, 200);
    Recorder recorder;
    view.setDelegate(&recorder);
    EXPECT_TRUE(view.data().isEmpty());
    view.setData(QByteArray());
    EXPECT_TRUE(recorder.batches.empty());

    const QByteArray ten("0123456789");
    view.setData(ten);
    EXPECT_EQ(view.data(), ten);
    ASSERT_FALSE(recorder.batches.empty());
    EXPECT_TRUE(recorder.batches.back() & BLPropertyContentBytes);

    // Typing into the view changes data.
    view.controller()->setSelectedContentsRanges({BLRange{10, 0}});
    recorder.batches.clear();
    auto *hex = dynamic_cast<BLRepresenterTextView *>(
        view.layoutRepresenter()->layoutView()->findChildren<BLRepresenterTextView *>().front());
    ASSERT_TRUE(hex);
    hex->insertText(QStringLiteral("41"));
    EXPECT_EQ(view.data(), ten + QByteArray("A"));
    EXPECT_FALSE(recorder.batches.empty());
}

TEST_F(Standalone, ViewDataInOverwriteModeAnswersTheContents)
{
    BLTextView view;
    view.setData(QByteArray("abcd"));
    view.controller()->setInOverwriteMode(true);
    // Another length is refused in overwrite mode; data stays what the controller holds.
    view.setData(QByteArray("xyz"));
    EXPECT_EQ(view.data(), QByteArray("abcd"));
    view.setData(QByteArray("wxyz"));
    EXPECT_EQ(view.data(), QByteArray("wxyz"));
}

TEST_F(Standalone, BorderedViewInsetsItsColumnsByOnePoint)
{
    BLTextView view;
    view.resize(300, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.layoutRepresenter()->layoutView()->frame(), QRectF(0, 0, 300, 100));
    view.setBordered(true);
    EXPECT_EQ(view.layoutRepresenter()->layoutView()->frame(), QRectF(1, 1, 298, 98));
    const QList<QColor> colors{Qt::red, Qt::blue};
    view.setBackgroundColors(colors);
    for (const auto &rep : view.controller()->representers())
        if (auto *text = dynamic_cast<BLTextRepresenter *>(rep.get())) {
            EXPECT_EQ(text->rowBackgroundColors(), colors);
        }
}

TEST_F(Standalone, ClosingTheViewInTheMiddleOfAGestureCallsNothingBack)
{
    auto view = std::make_unique<BLTextView>();
    view->resize(400, 200);
    view->setData(QByteArray(300, 'x'));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    auto *hex = view->layoutRepresenter()->layoutView()->findChildren<BLRepresenterTextView *>().front();
    QTest::mousePress(hex, Qt::LeftButton, {}, QPoint(30, 30));
    clock.advance(16);
    QTest::mouseMove(hex, QPoint(30, 60));
    clock.advance(16);
    QTest::mouseMove(hex, QPoint(30, 90));
    QTest::mouseRelease(hex, Qt::LeftButton, {}, QPoint(30, 90));
    // Momentum, the caret, the scroller's fade and the recognizers' timers are pending.
    view.reset();
    QCoreApplication::processEvents();
    clock.advance(5000);
    EXPECT_EQ(clock.pendingCalls(), 0);
}
