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
#include <cstdio>

#include <gtest/gtest.h>

using namespace byteloom;
using namespace byteloom::test;

namespace {

// Keeps each batch of property bits in order of arrival, so a test can tell silence from a
// notification and can look at the latest one.
class Recorder : public BLTextViewDelegate
{
public:
    std::vector<BLControllerPropertyBits> batches;
    void hexTextViewDidChangeProperties(BLTextView *, BLControllerPropertyBits bits) override
    {
        batches.push_back(bits);
    }
};

// The bytes of a data object, read range by range as a reader would.
QByteArray contents(const BLByteArrayProxiedDataRef &data)
{
    // The buffer may start uninitialised because getBytes fills all length() bytes of it.
    QByteArray bytes(static_cast<qsizetype>(data->length()), Qt::Uninitialized);
    data->getBytes(bytes.data());
    return bytes;
}

// The manual clock is in place before a test builds its view, and each test's local views are gone
// by the time TearDown takes the clock away again.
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
    // The repeated call must change nothing. A second text column would raise the two counts below
    // to 3 and 4.
    field.setUsesTextArea(true);
    field.setUsesTextArea(true);
    EXPECT_EQ(field.layoutRepresenter()->representers().size(), 2u);
    // The controller holds one representer more than the layout, which counts just the two
    // columns.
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
    // The grabbed image is in device pixels. At a ratio of 2, point (200, 29) is read at pixel
    // (400, 58). A fractional ratio stops at the height check above: 1.5 gives 45 rows where 30
    // are expected.
    const int scale = int(image.devicePixelRatio());
    // The border lines are grey, so the red channel alone gives their level.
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
    // Exposure is not enough here: Qt gives keyboard focus to widgets of the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field));
    EXPECT_TRUE(field.becomeFirstResponder());
    EXPECT_TRUE(field.hexRepresenter()->textView()->isFirstResponder());
    // With the text column on and the hex column off, the text column is the first one left, so
    // the same call must now reach it.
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
    // A new view already answers a data object of length 0. Putting empty data over empty contents
    // is no change, so the delegate hears nothing.
    EXPECT_EQ(view.data()->length(), 0u);
    view.setData(QByteArray());
    EXPECT_TRUE(recorder.batches.empty());

    const QByteArray ten("0123456789");
    view.setData(ten);
    EXPECT_EQ(contents(view.data()), ten);
    ASSERT_FALSE(recorder.batches.empty());
    // The latest batch is tested for this one bit, so other properties may be reported along with
    // it.
    EXPECT_TRUE(recorder.batches.back() & BLPropertyContentBytes);

    // Typing into the view changes data.
    view.controller()->setSelectedContentsRanges({BLRange{10, 0}});
    // Clearing here, after the selection is set, means that a batch found at the end can come from
    // the typing alone.
    recorder.batches.clear();
    auto *hex = dynamic_cast<BLRepresenterTextView *>(
        view.layoutRepresenter()->layoutView()->findChildren<BLRepresenterTextView *>().front());
    ASSERT_TRUE(hex);
    // Two hex digits make one byte, 0x41 or "A". The empty selection at offset 10 lies behind the
    // last byte, so it is appended. Typed into a text column, the same string would add two
    // characters instead.
    hex->insertText(QStringLiteral("41"));
    EXPECT_EQ(contents(view.data()), ten + QByteArray("A"));
    EXPECT_FALSE(recorder.batches.empty());
}

// A view over a sparse file of more than 4 GiB: its data answers the length and any range at
// once without reading the file, and is a snapshot: edits make a new one.
TEST_F(Standalone, ViewDataOfMoreThanFourGigabytesIsAProxyOverTheContents)
{
    TempDir dir;
    const std::string path = dir.file("sparse.bin");
    // 5 GiB and 7 bytes is 5368709127, past the reach of 32 bits: a length cut to 32 bits would
    // show as 1073741831.
    const std::uint64_t size = (5ull << 30) + 7;
    {
        std::FILE *file = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(file);
        std::fputs("head", file);
        // Seeking to four bytes before the wanted end and writing four there makes the file
        // exactly size bytes long. The gap after "head" is never written and reads as zeros.
        ASSERT_EQ(fseeko(file, static_cast<off_t>(size - 4), SEEK_SET), 0);
        std::fputs("tail", file);
        std::fclose(file);
    }
    BLError error;
    auto reference = BLFileReference::createWithPath(path, &error);
    ASSERT_TRUE(reference);
    BLTextView view;
    view.controller()->setByteArray(arrayOverFile(reference));

    const BLByteArrayProxiedDataRef data = view.data();
    ASSERT_EQ(data->length(), size);
    EXPECT_EQ(view.data(), data) << "kept while the contents stay";
    char head[4], tail[8];
    data->getBytesLength(head, 4);
    // The last eight bytes take in four zeros of the gap and then "tail", which also proves that
    // offsets above 4 GiB arrive whole.
    data->getBytesRange(tail, BLRange{size - 8, 8});
    EXPECT_EQ(QByteArray(head, 4), QByteArray("head"));
    // The explicit length is needed because the literal begins with zero bytes, where a plain C
    // string would end.
    EXPECT_EQ(QByteArray(tail, 8), QByteArray("\0\0\0\0tail", 8));
    EXPECT_FALSE(data->isFlattened()) << "ranges are read from the array, nothing is flattened";
    // Copying answers the same object, which does no harm to a snapshot that edits leave alone.
    EXPECT_EQ(data->copy(), data);

    // An edit: the old data stays as it was; the next data is new and shows the edit.
    view.controller()->setSelectedContentsRanges({BLRange{0, 0}});
    auto *hex = view.layoutRepresenter()->layoutView()->findChildren<BLRepresenterTextView *>().front();
    // The byte goes in front of "head", so the new data begins with "Ah" and is one byte longer,
    // while the data taken earlier still begins with "he".
    hex->insertText(QStringLiteral("41"));
    const BLByteArrayProxiedDataRef edited = view.data();
    ASSERT_NE(edited, data);
    EXPECT_EQ(edited->length(), size + 1);
    EXPECT_EQ(data->length(), size);
    char first[2];
    edited->getBytesLength(first, 2);
    EXPECT_EQ(QByteArray(first, 2), QByteArray("Ah"));
    data->getBytesLength(first, 2);
    EXPECT_EQ(QByteArray(first, 2), QByteArray("he"));
}

TEST_F(Standalone, ViewDataFlattensOnceWhenAllBytesAreAsked)
{
    BLTextView view;
    view.setData(QByteArray("abcdef"));
    const BLByteArrayProxiedDataRef data = view.data();
    // Asking for a pointer to all bytes is what flattens the data. Later calls must return the
    // same pointer, and range reads must go on working: the range at 2 of length 3 is "cde".
    const std::uint8_t *bytes = data->bytes();
    EXPECT_TRUE(data->isFlattened());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(bytes), 6), QByteArray("abcdef"));
    EXPECT_EQ(data->bytes(), bytes) << "the same bytes every time";
    char middle[3];
    data->getBytesRange(middle, BLRange{2, 3});
    EXPECT_EQ(QByteArray(middle, 3), QByteArray("cde"));
}

TEST_F(Standalone, ViewDataInOverwriteModeAnswersTheContents)
{
    BLTextView view;
    view.setData(QByteArray("abcd"));
    // The four bytes go in before the mode is switched on, since filling an empty view changes its
    // length.
    view.controller()->setInOverwriteMode(true);
    // Another length is refused in overwrite mode; data stays what the controller holds.
    view.setData(QByteArray("xyz"));
    EXPECT_EQ(contents(view.data()), QByteArray("abcd"));
    // Four bytes over four keep the length, so this replacement goes through in the same mode.
    view.setData(QByteArray("wxyz"));
    EXPECT_EQ(contents(view.data()), QByteArray("wxyz"));
}

TEST_F(Standalone, BorderedViewInsetsItsColumnsByOnePoint)
{
    BLTextView view;
    view.resize(300, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.layoutRepresenter()->layoutView()->frame(), QRectF(0, 0, 300, 100));
    view.setBordered(true);
    // One point is taken from each side: 300 - 2 = 298 wide and 100 - 2 = 98 high.
    EXPECT_EQ(view.layoutRepresenter()->layoutView()->frame(), QRectF(1, 1, 298, 98));
    const QList<QColor> colors{Qt::red, Qt::blue};
    view.setBackgroundColors(colors);
    // The controller's list also holds representers that are not text columns, such as the layout.
    // The cast passes over them.
    for (const auto &rep : view.controller()->representers())
        if (auto *text = dynamic_cast<BLTextRepresenter *>(rep.get())) {
            EXPECT_EQ(text->rowBackgroundColors(), colors);
        }
}

// The view is held by pointer so that it can be destroyed while its gesture still has work
// scheduled, with the clock outliving it.
TEST_F(Standalone, ClosingTheViewInTheMiddleOfAGestureCallsNothingBack)
{
    auto view = std::make_unique<BLTextView>();
    view->resize(400, 200);
    view->setData(QByteArray(300, 'x'));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    auto *hex = view->layoutRepresenter()->layoutView()->findChildren<BLRepresenterTextView *>().front();
    QTest::mousePress(hex, Qt::LeftButton, {}, QPoint(30, 30));
    // Time has to pass between the moves for the drag to have a speed: 30 points in 16 ms, still
    // under way at the release.
    clock.advance(16);
    QTest::mouseMove(hex, QPoint(30, 60));
    clock.advance(16);
    QTest::mouseMove(hex, QPoint(30, 90));
    QTest::mouseRelease(hex, Qt::LeftButton, {}, QPoint(30, 90));
    // Momentum, the caret, the scroller's fade and the recognizers' timers are pending.
    view.reset();
    // Events already queued get their chance to run after the view is gone. The five seconds that
    // follow do the same for timed calls, and one that kept rescheduling itself would still be
    // counted at the end.
    QCoreApplication::processEvents();
    clock.advance(5000);
    EXPECT_EQ(clock.pendingCalls(), 0);
}
