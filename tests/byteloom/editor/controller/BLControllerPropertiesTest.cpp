/*
 * Checks how the controller tells of its changes, answers reads and works with its representers. A
 * setter marks property bits, the bits gather while a transaction is open, and a batch then goes
 * to the representers and out as a notification; the recording types keep these batches for
 * comparison. Geometry goes the other way: a representer reports a change, and the controller
 * works out line length and displayed lines again. Further tests cover font zoom, cached reads,
 * the change lock, a file that shrinks and a replaced array.
 */
#include "BLController.h"
#include "BLException.h"
#include "BLNotificationCenter.h"
#include "BLUndoManager.h"
#include "ControllerTestSupport.h"
#include "engine/EngineTestSupport.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include <unistd.h>

namespace byteloom {
namespace {

using test::Editor;
using test::RecordingRepresenter;

// Collects the controller-change notifications posted while it lives.
struct NotificationLog
{
    std::vector<std::uint32_t> bits;
    int token;
    NotificationLog()
    {
        // The handler keeps a pointer to this object, so the log must stay where it was made and
        // the destructor has to take the observer away. The cast wants exactly std::uint32_t in
        // the notification and throws on another type.
        token = BLNotificationCenter::defaultCenter().addObserver(
            BLControllerDidChangePropertiesNotification, [this](const BLNotification &n) {
                bits.push_back(std::any_cast<std::uint32_t>(n.userInfo.at(BLControllerChangedPropertiesKey)));
            });
    }
    ~NotificationLog() { BLNotificationCenter::defaultCenter().removeObserver(token); }
};

// Collects warnings of the controller's category.
struct WarningLog
{
    // Static because Qt takes a plain function pointer as handler, and a lambda that captures
    // nothing cannot reach an object. The lines are thus shared between logs, so one log at a time
    // should live; the constructor clears what an earlier one left.
    static inline std::vector<std::string> lines;
    QtMessageHandler previous;
    WarningLog()
    {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            lines.push_back(message.toStdString());
        });
    }
    ~WarningLog() { qInstallMessageHandler(previous); }
};

TEST(BLRepresenter, ViewIsMadeOnceAndDefaultsDoNotLimit)
{
    struct Counting : RecordingRepresenter
    {
        int created = 0, initialized = 0;
        std::unique_ptr<BLRepresenterViewHandle> createView() override
        {
            ++created;
            return RecordingRepresenter::createView();
        }
        void initializeView() override { ++initialized; }
    } r;
    EXPECT_EQ(r.view(), r.view());
    EXPECT_EQ(r.created, 1);
    EXPECT_EQ(r.initialized, 1);

    // The defaults are values that cannot win where the tightest limit counts: the largest number
    // of bytes per line, a width of 0 and DBL_MAX lines. The base class has no view to make, so
    // asking for one throws.
    BLRepresenter plain;
    EXPECT_EQ(plain.maximumBytesPerLineForViewWidth(100), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(plain.minimumViewWidthForBytesPerLine(16), 0);
    EXPECT_EQ(plain.maximumAvailableLinesForViewHeight(100), DBL_MAX);
    EXPECT_EQ(plain.layoutPosition(), QPointF(0, 0));
    EXPECT_THROW(plain.view(), BLException);
    EXPECT_DEATH(plain.bytesPerLine(), "controller\\(\\) != nullptr");
}

TEST(BLController, AddedRepresenterGetsAllBitsDirectlyAndNothingElse)
{
    BLController controller;
    auto first = std::make_shared<RecordingRepresenter>();
    controller.addRepresenter(first);
    EXPECT_EQ(first->batches, std::vector<BLControllerPropertyBits>{0xFFFFFFFF});
    // The log starts after the first adding and stays empty: a new representer is told directly,
    // with every bit set, and neither the other representer nor the observers hear of it.
    NotificationLog log;
    auto second = std::make_shared<RecordingRepresenter>();
    controller.addRepresenter(second);
    EXPECT_EQ(second->controller(), &controller);
    EXPECT_EQ(first->batches.size(), 1u);
    EXPECT_TRUE(log.bits.empty());
    controller.removeRepresenter(second.get());
    EXPECT_EQ(second->controller(), nullptr);
    EXPECT_DEATH(controller.addRepresenter(first), "");
}

TEST(BLController, BatchesAndTokens)
{
    struct Case
    {
        const char *name;
        std::function<void(BLController &)> run;
        std::vector<BLControllerPropertyBits> expected;
    };
    QFont taller = QFont();
    const std::vector<Case> cases = {
        {"antialias outside a transaction", [](BLController &c) { c.setShouldAntialias(false); }, {0x200}},
        {"antialias unchanged", [](BLController &c) { c.setShouldAntialias(true); }, {}},
        {"one batch of 0xB",
         [](BLController &c) {
             const auto t = c.beginPropertyChangeTransaction();
             c._addPropertyChangeBits(0x1);
             c._addPropertyChangeBits(0x2);
             c._addPropertyChangeBits(0x8);
             c.endPropertyChangeTransaction(t);
         },
         {0xB}},
        {"font between marks: 0x508 then 0x804",
         [](BLController &c) {
             // The font change splits the transaction into two batches: the 0x8 marked before it
             // arrives with 0x500, and the 0x4 marked after it with 0x800, so the order of the
             // marks is kept.
             const auto t = c.beginPropertyChangeTransaction();
             c._addPropertyChangeBits(0x8);
             QFont f = c.font();
             f.setPointSizeF(f.pointSizeF() * 2);
             c.setFont(f);
             c._addPropertyChangeBits(0x4);
             c.endPropertyChangeTransaction(t);
         },
         {0x508, 0x804}},
        {"same font by value", [](BLController &c) { c.setFont(QFont(c.font())); }, {}},
        {"nested tokens deliver once at the outer end",
         [](BLController &c) {
             const auto outer = c.beginPropertyChangeTransaction();
             const auto inner = c.beginPropertyChangeTransaction();
             EXPECT_EQ(outer, 1u);
             EXPECT_EQ(inner, 2u);
             c._addPropertyChangeBits(0x1);
             try {
                 // Tokens must be handed back innermost first. The wrong one throws and leaves
                 // both transactions open, so the bits marked before and after, 0x1 and 0x2, still
                 // arrive as a single 0x3 at the end.
                 c.endPropertyChangeTransaction(outer);
                 ADD_FAILURE() << "no exception";
             } catch (const BLException &e) {
                 EXPECT_STREQ(e.what(), "endPropertyChangeTransaction passed token 1, but expected token 2");
             }
             c._addPropertyChangeBits(0x2);
             c.endPropertyChangeTransaction(inner);
             c.endPropertyChangeTransaction(outer);
         },
         {0x3}},
        {"empty transaction",
         [](BLController &c) { c.endPropertyChangeTransaction(c.beginPropertyChangeTransaction()); },
         {}},
        {"overwrite mode marks nothing", [](BLController &c) { c.setInOverwriteMode(true); }, {}},
        {"bytes per column", [](BLController &c) { c.setBytesPerColumn(4); }, {0x40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BLController controller;
        auto r = std::make_shared<RecordingRepresenter>();
        controller.addRepresenter(r);
        // Drops the batch that adding the representer brought, so that the case is compared from
        // an empty list.
        r->batches.clear();
        NotificationLog log;
        c.run(controller);
        EXPECT_EQ(r->batches, c.expected);
        EXPECT_EQ(log.bits, c.expected);
    }
}

// The change made inside onChange must wait until the running batch has reached both representers.
// If it were sent at once, the second would get 0x40 before 0x200.
TEST(BLController, ChangesMadeWhileReactingArriveAsALaterBatch)
{
    BLController controller;
    auto first = std::make_shared<RecordingRepresenter>();
    auto second = std::make_shared<RecordingRepresenter>();
    controller.addRepresenter(first);
    controller.addRepresenter(second);
    first->batches.clear();
    second->batches.clear();
    first->onChange = [&](BLControllerPropertyBits bits) {
        if (bits == 0x200)
            controller.setBytesPerColumn(8);
    };
    controller.setShouldAntialias(false);
    EXPECT_EQ(first->batches, (std::vector<BLControllerPropertyBits>{0x200, 0x40}));
    EXPECT_EQ(second->batches, (std::vector<BLControllerPropertyBits>{0x200, 0x40}));
}

// A representer that removes another and adds a third while it reacts: the batch goes on to
// the representers it began with (the removed one, held by the controller alone until then,
// lives through it), the new one hears only of its adding, and the next batch goes to the
// new set; the notification follows each batch.
TEST(BLController, RepresentersAddedOrRemovedWhileReacting)
{
    BLController controller;
    auto first = std::make_shared<RecordingRepresenter>();
    auto third = std::make_shared<RecordingRepresenter>();
    controller.addRepresenter(first);
    // Held weakly, so that after the block the controller is the sole owner and the later check
    // for expiry means something. The batches are kept outside the representer, because its own
    // list goes when it does.
    std::weak_ptr<RecordingRepresenter> second;
    std::vector<BLControllerPropertyBits> secondBatches;
    {
        auto made = std::make_shared<RecordingRepresenter>();
        made->onChange = [&secondBatches](BLControllerPropertyBits bits) { secondBatches.push_back(bits); };
        controller.addRepresenter(made);
        second = made;
    }
    first->batches.clear();
    secondBatches.clear();
    bool removedWhileReacting = false;
    first->onChange = [&](BLControllerPropertyBits bits) {
        // Reacts to the first batch alone: at 0x40 the second representer is gone and the lock
        // would give null.
        if (bits != 0x200)
            return;
        controller.removeRepresenter(second.lock().get());
        controller.addRepresenter(third);
        removedWhileReacting = true;
    };
    NotificationLog log;
    controller.setShouldAntialias(false);
    EXPECT_TRUE(removedWhileReacting);
    EXPECT_TRUE(second.expired());
    EXPECT_EQ(secondBatches, std::vector<BLControllerPropertyBits>{0x200});
    EXPECT_EQ(third->batches, std::vector<BLControllerPropertyBits>{BLPropertyAll});
    controller.setBytesPerColumn(8);
    EXPECT_EQ(first->batches, (std::vector<BLControllerPropertyBits>{0x200, 0x40}));
    EXPECT_EQ(third->batches, (std::vector<BLControllerPropertyBits>{BLPropertyAll, 0x40}));
    EXPECT_EQ(secondBatches, std::vector<BLControllerPropertyBits>{0x200});
    EXPECT_EQ(log.bits, (std::vector<std::uint32_t>{0x200, 0x40}));
    ASSERT_EQ(controller.representers().size(), 2u);
    EXPECT_EQ(controller.representers()[0], first);
    EXPECT_EQ(controller.representers()[1], third);
}

TEST(BLController, GeometryReportsAndSmallestBytesPerLine)
{
    BLController controller;
    controller.setByteArray(test::arrayWithBytes(std::vector<std::uint8_t>(1000)));
    auto wide = std::make_shared<RecordingRepresenter>();
    auto narrow = std::make_shared<RecordingRepresenter>();
    // In steps of 16, the wide one has room for 32 bytes per line at 320 points and the narrow one
    // for 16 at 160. The narrow one's 100 points at 10 per line give the 10 displayed lines.
    wide->bytesPerLineStep = 16;
    narrow->bytesPerLineStep = 16;
    wide->setFrame(320, 100);
    narrow->setFrame(160, 100);
    narrow->pointsPerLine = 10;
    controller.addRepresenter(wide);
    controller.addRepresenter(narrow);
    wide->batches.clear();
    WarningLog warnings;
    controller.representerChangedProperties(wide.get(), 0x24);
    EXPECT_EQ(controller.bytesPerLine(), 16u); // 32 and 16: the smallest wins; 16 to 16 marks nothing
    EXPECT_EQ(wide->batches, std::vector<BLControllerPropertyBits>{BLPropertyDisplayedLines});
    EXPECT_EQ(controller.displayedLineRange(), (BLLineRange{0, 10}));
    EXPECT_TRUE(warnings.lines.empty());
    // The narrow one grows but the wide one reports. The result is 32 all the same, so a report
    // must make the controller look at both again and not just at the sender.
    narrow->setFrame(320, 100);
    controller.representerChangedProperties(wide.get(), BLPropertyBytesPerLine);
    EXPECT_EQ(controller.bytesPerLine(), 32u);
    wide->batches.clear();
    controller.representerChangedProperties(wide.get(), 0x8);
    EXPECT_EQ(warnings.lines, std::vector<std::string>{"Unknown properties: 8"});
    EXPECT_TRUE(wide->batches.empty());
}

TEST(BLController, PinchZoom)
{
    struct Case
    {
        double size;
        float scale;
        bool layout;
        double expected;
    };
    // The size moves less than the scale asks: 12 doubled gives 15, not 24, and halved gives 11,
    // not 6. It also has limits: 19 scaled by 9 stops at 20, and 7 shrinks no further. With the
    // layout flag off the gesture changes nothing.
    const Case cases[] = {
        {12, 1.0f, true, 12}, {12, 2.0f, true, 15}, {12, 0.5f, true, 11},  {20, 3.0f, true, 20},
        {7, 0.2f, true, 7},   {19, 9.0f, true, 20}, {12, 2.0f, false, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " x " << c.scale);
        BLController controller;
        QFont f = controller.font();
        f.setPointSizeF(c.size);
        controller.setFont(f);
        auto r = std::make_shared<RecordingRepresenter>();
        r->layout = c.layout;
        controller.addRepresenter(r);
        r->batches.clear();
        controller.handlePinchGesture(c.scale);
        EXPECT_EQ(controller.font().pointSizeF(), c.expected);
        EXPECT_EQ(r->batches.empty(), c.expected == c.size);
    }
}

TEST(BLController, ReadCacheFollowsTheGeneration)
{
    std::vector<std::uint8_t> bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i);
    Editor editor(test::arrayWithBytes(bytes));
    BLController &c = *editor.controller;
    const QByteArray first = c.dataForRange({10, 20});
    // The variable first keeps its buffer alive, so an equal address means that the cached data
    // was handed out again. A range inside the cached one gets a buffer of its own with the right
    // bytes.
    EXPECT_EQ(c.dataForRange({10, 20}).constData(), first.constData()); // the same object
    const QByteArray inner = c.dataForRange({12, 3});
    EXPECT_NE(inner.constData(), first.constData());
    EXPECT_EQ(inner, QByteArray("\x0c\x0d\x0e", 3));
    EXPECT_EQ(c.dataForRange({30, 0}).size(), 0); // the empty range at the cached end
    EXPECT_EQ(c.dataForRange({100, 0}).size(), 0);
    c._setSingleSelectedContentsRange({10, 0});
    ASSERT_TRUE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({0xAA}, 0, true));
    EXPECT_EQ(c.dataForRange({10, 2}), QByteArray("\xAA\x0a", 2)); // read again after the edit
}

TEST(BLController, EditableFollowsTheChangeLock)
{
    Editor editor(test::arrayWithBytes({1, 2, 3}));
    BLController &c = *editor.controller;
    // The lock is taken on the array itself. The controller has to notice it, answer false and
    // report the bit, and report once more when the count is back at 0.
    c.byteArray()->incrementChangeLockCounter();
    EXPECT_FALSE(c.editable());
    EXPECT_EQ(editor.representer->batches, std::vector<BLControllerPropertyBits>{BLPropertyEditable});
    c.byteArray()->decrementChangeLockCounter();
    EXPECT_TRUE(c.editable());
    EXPECT_EQ(editor.representer->batches.size(), 2u);
}

TEST(BLController, ReadFailuresAnswerZerosAndTurnEditingOff)
{
    test::TempDir dir;
    const std::string path = dir.file("doc");
    test::writeFile(path, std::vector<std::uint8_t>(4096, 7));
    auto file = BLFileReference::createWithPath(path);
    Editor editor(test::arrayOverFile(file));
    BLController &c = *editor.controller;
    int told = 0;
    c.setReadFailureCallback([&](const std::string &) { ++told; });
    ASSERT_EQ(::truncate(path.c_str(), 10), 0); // another program truncates the file
    // The range lay inside the 4096 bytes the file had and is beyond its 10 bytes now. The reader
    // gets 16 zeros instead of an exception, and the controller is no longer editable.
    const QByteArray data = c.dataForRange({100, 16});
    EXPECT_EQ(data, QByteArray(16, '\0'));
    EXPECT_FALSE(c.editable());
    // Filled with ones so that the zero must come from the call. This second failed read does not
    // run the callback again, so told stays at 1.
    std::uint8_t buffer[4] = {1, 1, 1, 1};
    c.copyBytesRange(buffer, {200, 4});
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(told, 1);
    EXPECT_NE(
        std::find(editor.representer->batches.begin(), editor.representer->batches.end(), BLPropertyEditable),
        editor.representer->batches.end());
}

TEST(BLController, SetByteArrayClearsTheUndoHistory)
{
    Editor editor(test::arrayWithBytes({1, 2, 3}));
    BLController &c = *editor.controller;
    ASSERT_TRUE(c.insertDataReplacingPreviousBytesAllowUndoCoalescing({9}, 0, true));
    EXPECT_TRUE(editor.undo->canUndo());
    // The old entries belong to the array that is replaced, so they go, and with them the run that
    // further typing would extend. A caret at 1 is valid in the new array as the end of its one
    // byte.
    c.setByteArray(test::arrayWithBytes({5}));
    EXPECT_FALSE(editor.undo->canUndo());
    EXPECT_EQ(c.undoCoalescer(), nullptr);
    EXPECT_EQ(c.selectedContentsRanges(), (std::vector<BLRange>{BLRange{1, 0}}));
}

} // namespace
} // namespace byteloom
