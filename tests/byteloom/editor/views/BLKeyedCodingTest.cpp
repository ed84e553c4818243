// Keyed coding of the hex editor's controller, representers and views: every key written in
// its order (read back by Python's own property-list reader from the binary archive), the
// graph read back equal and linked as it was, nothing attached or announced on decoding,
// and coders that are not keyed stopped.
#include "BLCoder.h"
#include "BLEditorCodingClasses.h"
#include "BLKeyedArchiver.h"
#include "BLKeyedUnarchiver.h"
#include "BLLayoutRepresenterView.h"
#include "BLNotificationCenter.h"
#include "BLQtMainThreadDispatcher.h"
#include "BLRepeatingDataByteSlice.h"
#include "BLTextView.h"
#include "BLViewTimer.h"
#include "ViewsTestSupport.h"

#include "platform/foundation/PlistCodec.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace byteloom;
using namespace byteloom::test;
using zembo::PlistValue;

namespace {

// Archives live editor objects to a property-list tree, compares the classes and key order found
// there with one fixed table, then decodes the tree and compares the result with the originals.
// The round trip looks up each archived object in the table, while the text view test takes one
// list from it and drops the last key when no contents are due. Two helpers flatten an archive
// into the same kind of text lines, so both readings can be compared directly. The fixture sets up
// the dispatcher and clock before a test makes its views. The remaining tests feed in plain coders
// and hand-built archives with bad references.
const std::map<QString, QStringList> &expectedKeys()
{
    // Keys shared by the representers, in front of what each class adds. BLRepresenterView is
    // expected for the layout and the scroller as well, although no view of theirs appears among
    // the archived objects.
    static const QStringList representer{"$class", "BLController", "BLLayoutPosition", "BLRepresenterView"};
    static const QStringList textRepresenter =
        representer + QStringList{"BLBehavesAsTextField", "BLRowBackgroundColors"};
    // Order matters in these lists because they are compared as lists, not as sets. No key here
    // holds a glyph table, so a decoded view has to get its table some other way.
    static const QStringList textView{"$class",
                                      "BLRepresenter",
                                      "BLFont",
                                      "BLData",
                                      "BLVerticalOffset",
                                      "BLHorizontalContainerOffset",
                                      "BLDefaultLineHeight",
                                      "BLBytesBetweenVerticalGuides",
                                      "BLStartingLineBackgroundColorIndex",
                                      "BLRowBackgroundColors",
                                      "BLAntialias",
                                      "BLEditable"};
    // Built once, on the first call. Callers use at(), which throws for a class with no entry, so
    // a newly archived class fails the test until it is listed here. BLByteArrayMutableData must
    // stay last in the BLTextView list, because the contents test removes it with removeLast().
    static const std::map<QString, QStringList> keys{
        {"BLController",
         {"$class", "BLRepresenters", "BLBytesPerLine", "BLBytesPerColumn", "BLFont", "BLLineHeight",
          "BLAntialias", "BLOverwriteMode", "BLEditable", "BLSelectable"}},
        {"BLLayoutRepresenter", representer + QStringList{"BLRepresenters", "BLMaximizesBytesPerLine"}},
        {"BLLineCountingRepresenter",
         representer + QStringList{"BLLineHeight", "BLMinimumDigitCount", "BLLineNumberFormat"}},
        {"BLHexTextRepresenter", textRepresenter},
        {"BLStringEncodingTextRepresenter", textRepresenter + QStringList{"BLStringEncoding"}},
        {"BLVerticalScrollerRepresenter", representer},
        {"BLRepresenterHexTextView", textView},
        {"BLRepresenterStringEncodingTextView", textView + QStringList{"BLStringEncoding"}},
        {"BLLineCountingView",
         {"$class", "BLFont", "BLLineHeight", "BLRepresenter", "BLBytesPerLine", "BLLineNumberFormat",
          "BLUseStringDrawingPath"}},
        {"BLTextView",
         {"$class", "BLController", "BLLayoutRepresenter", "BLBackgroundColors", "BLBordered",
          "BLByteArrayMutableData"}},
    };
    return keys;
}

// "class: key,key,..." per archived object, as Python's plistlib reads the binary archive.
QStringList objectsAsPythonReadsThem(const QByteArray &archive)
{
    // The directory and the archive in it are deleted when this goes out of scope, which is after
    // the Python program has finished.
    QTemporaryDir dir;
    const QString path = dir.filePath("archive.plist");
    QFile file(path);
    // EXPECT is used rather than ASSERT because googletest's ASSERT macros return without a value
    // and so cannot stand in a function that returns a list.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(archive);
    // Closing flushes the buffered bytes, so the other process reads the whole archive.
    file.close();
    std::string out;
    // The script checks the archiver name and that the root is a UID, then prints one line per
    // object from index 1 on. Joining a Python dict joins its keys in the order they were read, so
    // the output shows the order in the file. A failed assert gives a non-zero exit status, which
    // fails the expectation.
    EXPECT_EQ(runProgram(
                  {"python3", "-c",
                   "import plistlib,sys\n"
                   "a=plistlib.load(open(sys.argv[1],'rb'))\n"
                   "assert a['$archiver']=='BLKeyedArchiver' and isinstance(a['$top']['root'],plistlib.UID)\n"
                   "for o in a['$objects'][1:]: print(o['$class']+': '+','.join(o))\n",
                   path.toStdString()},
                  &out),
              0);
    // The last print ends in a newline; skipping empty parts keeps that from adding an empty line
    // to the result.
    return QString::fromStdString(out).split('\n', Qt::SkipEmptyParts);
}

// Gives the same lines as the Python helper, but from the tree in memory. The text format must
// match that script's output exactly, including the space after the colon and none after the
// commas. Index 0 is passed over because it holds the null placeholder, not an object.
QStringList objectsOf(const PlistValue &archive)
{
    QStringList lines;
    const auto &objects = archive.value("$objects").toArray();
    for (qsizetype i = 1; i < objects.size(); ++i)
        lines.append(objects[i].value("$class").toString() + ": " +
                     objects[i].toDictionary().keys().join(','));
    return lines;
}

// Counts the controller notifications posted while it lives.
class NotificationCount
{
public:
    // The observer names no particular controller, so notifications from the original controller
    // would count too; create this only after the original has been set up. The callback captures
    // this object, which is why the destructor must remove it. As count is declared before the
    // token, it is already zero when the observer is registered.
    NotificationCount()
        : m_token(BLNotificationCenter::defaultCenter().addObserver(
              BLControllerDidChangePropertiesNotification, [this](const BLNotification &) { ++count; }))
    {}
    ~NotificationCount() { BLNotificationCenter::defaultCenter().removeObserver(m_token); }
    int count = 0;

private:
    int m_token;
};

// Surroundings the views need in each test. The clock belongs to the fixture, so it outlives the
// views, which are locals of the test body.
class KeyedCoding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BLQtMainThreadDispatcher::install();
        BLViewTimer::setClock(&clock);
    }
    // The timer class keeps a pointer to a member of this fixture, which must be cleared before
    // the fixture is destroyed.
    void TearDown() override { BLViewTimer::setClock(nullptr); }
    zembo::ManualGestureClock clock;
};

} // namespace

TEST_F(KeyedCoding, ControllerWithItsRepresentersAndViewsRoundTrips)
{
    // Since 7 and 256 have no common factor, the first 256 bytes are all different: index 36 gives
    // 252 and index 37 gives 259, stored as 3. Shifted or repeated data therefore shows up in the
    // comparison.
    std::vector<std::uint8_t> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    HexViews views(bytes, 0, 18, false);
    BLController &controller = *views.controller;
    controller.setInOverwriteMode(true);
    controller.setEditable(false);
    // Turned off here so that turning it on in the decoded controller, at the end of the test, is
    // a real change.
    controller.setShouldAntialias(false);
    controller.setSelectable(false);
    views.layout->setMaximizesBytesPerLine(false);
    views.gutter->setLineNumberFormat(BLLineNumberFormatHexadecimal);
    views.gutter->setMinimumDigitCount(6);
    views.text->setEncoding(BLStringEncoding::WindowsCP1252);
    views.text->setBehavesAsTextField(true);
    views.text->setRowBackgroundColors({Qt::red, Qt::green, Qt::blue});
    // Set on the view itself, not through its representer, so the decoded view must bring back its
    // own list.
    views.hexView()->setRowBackgroundColors(QList<QColor>{Qt::yellow});
    views.hexView()->setStartingLineBackgroundColorIndex(3);
    // A fraction and a negative number, so rounding or loss of the sign would be noticed.
    views.scrollerRepresenter->setLayoutPosition(QPointF(2.5, -1));
    // Without this, the later comparison of the views' data could pass by finding both empty.
    ASSERT_FALSE(views.hexView()->data().isEmpty());

    const PlistValue archive = BLKeyedArchiver::archiveRootObject(controller);
    const QStringList written = objectsOf(archive);
    // The controller, its representers in order, each followed by its view when it has a
    // coded one (the layout view and the scroller are not coded).
    QStringList classes;
    // Takes the text before the first colon, so "BLController: $class,BLRepresenters" gives
    // "BLController".
    for (const QString &line : written)
        classes.append(line.section(':', 0, 0));
    EXPECT_EQ(classes, (QStringList{"BLController", "BLLayoutRepresenter", "BLLineCountingRepresenter",
                                    "BLLineCountingView", "BLHexTextRepresenter", "BLRepresenterHexTextView",
                                    "BLStringEncodingTextRepresenter", "BLRepresenterStringEncodingTextView",
                                    "BLVerticalScrollerRepresenter"}));
    for (const QString &line : written) {
        const QString name = line.section(':', 0, 0);
        // Everything after the first ": " is the key list. A scroller line, for example, splits
        // into $class, BLController, BLLayoutPosition and BLRepresenterView.
        EXPECT_EQ(line.section(": ", 1).split(','), expectedKeys().at(name)) << name.toStdString();
    }
    if (requireTool("python3")) {
        // This archives the controller a second time, now to bytes, so it also expects two
        // archivings of an unchanged controller to list the same objects in the same order.
        EXPECT_EQ(objectsAsPythonReadsThem(BLKeyedArchiver::archivedDataWithRootObject(controller)), written);
    }

    // Created after the setters above have run and before decoding starts, so a count of zero
    // speaks for the decoding alone.
    NotificationCount notifications;
    BLKeyedUnarchiver unarchiver(archive, BLEditorCodingClasses());
    std::unique_ptr<BLController> decoded = unarchiver.decodeRootObjectOfClass<BLController>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(notifications.count, 0) << "decoding announces nothing";

    EXPECT_EQ(decoded->bytesPerLine(), controller.bytesPerLine());
    EXPECT_EQ(decoded->bytesPerColumn(), controller.bytesPerColumn());
    EXPECT_EQ(decoded->font(), controller.font());
    EXPECT_EQ(decoded->lineHeight(), controller.lineHeight());
    EXPECT_FALSE(decoded->shouldAntialias());
    EXPECT_TRUE(decoded->inOverwriteMode());
    EXPECT_FALSE(decoded->editable());
    EXPECT_FALSE(decoded->selectable());
    // The original holds 300 bytes, but none of the controller's expected keys carries them.
    EXPECT_EQ(decoded->contentsLength(), 0u) << "the contents are not archived with the controller";

    const auto representers = decoded->representers();
    // A fatal check, because the loop indexes both lists with one counter and the casts below use
    // fixed positions.
    ASSERT_EQ(representers.size(), controller.representers().size());
    for (std::size_t i = 0; i < representers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(representers[i]->className(), controller.representers()[i]->className());
        // Compares addresses: each representer must point to this decoded controller, not to an
        // equal one or to the original.
        EXPECT_EQ(representers[i]->controller(), decoded.get()) << "the link is stored";
        EXPECT_EQ(representers[i]->layoutPosition(), controller.representers()[i]->layoutPosition());
    }
    auto layout = std::dynamic_pointer_cast<BLLayoutRepresenter>(representers[0]);
    auto gutter = std::dynamic_pointer_cast<BLLineCountingRepresenter>(representers[1]);
    auto hex = std::dynamic_pointer_cast<BLHexTextRepresenter>(representers[2]);
    auto text = std::dynamic_pointer_cast<BLStringEncodingTextRepresenter>(representers[3]);
    // Each cast gives null if the object at that position has another class, so this stops the
    // test before a null pointer is used.
    ASSERT_TRUE(layout && gutter && hex && text);
    EXPECT_FALSE(layout->maximizesBytesPerLine());
    // Shared pointers compare by address, so equal copies would fail here. The layout is
    // representers[0] and is not in its own list, which leaves four of the five.
    EXPECT_EQ(layout->representers(),
              (std::vector<std::shared_ptr<BLRepresenter>>{representers[1], representers[2], representers[3],
                                                           representers[4]}))
        << "the layout holds the very objects the controller holds";
    EXPECT_EQ(gutter->lineNumberFormat(), BLLineNumberFormatHexadecimal);
    EXPECT_EQ(gutter->minimumDigitCount(), 6u);
    EXPECT_EQ(text->encoding(), BLStringEncoding::WindowsCP1252);
    EXPECT_TRUE(text->behavesAsTextField());
    EXPECT_EQ(text->rowBackgroundColors(), (QList<QColor>{Qt::red, Qt::green, Qt::blue}));
    EXPECT_FALSE(hex->behavesAsTextField());
    EXPECT_EQ(hex->rowBackgroundColors(), views.hex->rowBackgroundColors());

    // The views came back with the representers, linked to them, with their fields.
    auto *hexView = dynamic_cast<BLRepresenterHexTextView *>(BLRepresenterWidget::widgetOf(hex.get()));
    // The cast gives null both when the representer has no widget and when the widget has another
    // class; the assertion below covers both.
    auto *textView =
        dynamic_cast<BLRepresenterStringEncodingTextView *>(BLRepresenterWidget::widgetOf(text.get()));
    auto *gutterView = dynamic_cast<BLLineCountingView *>(BLRepresenterWidget::widgetOf(gutter.get()));
    ASSERT_TRUE(hexView && textView && gutterView);
    EXPECT_EQ(hexView->representer(), hex.get());
    EXPECT_EQ(textView->representer(), text.get());
    EXPECT_EQ(gutterView->representer(), gutter.get());
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QWidget *view : {static_cast<QWidget *>(hexView), static_cast<QWidget *>(textView),
                          static_cast<QWidget *>(gutterView)})
        EXPECT_EQ(view->parentWidget(), nullptr) << "no view is placed in a layout on decoding";
    // The first pair is spelled out to fix the element type, and the second converts to it. Both
    // views are handled through their common base class, so one set of checks serves the two.
    for (const auto &[original, copy] :
         {std::pair<BLRepresenterTextView *, BLRepresenterTextView *>{views.hexView(), hexView},
          {views.textView(), textView}}) {
        EXPECT_EQ(copy->data(), original->data());
        EXPECT_EQ(copy->font(), original->font());
        EXPECT_EQ(copy->lineHeight(), original->lineHeight());
        EXPECT_EQ(copy->verticalOffset(), original->verticalOffset());
        EXPECT_EQ(copy->horizontalContainerInset(), original->horizontalContainerInset());
        EXPECT_EQ(copy->bytesBetweenVerticalGuides(), original->bytesBetweenVerticalGuides());
        EXPECT_EQ(copy->startingLineBackgroundColorIndex(), original->startingLineBackgroundColorIndex());
        EXPECT_EQ(copy->rowBackgroundColors(), original->rowBackgroundColors());
        EXPECT_EQ(copy->shouldAntialias(), original->shouldAntialias());
        EXPECT_EQ(copy->isEditable(), original->isEditable());
    }
    EXPECT_EQ(hexView->bytesBetweenVerticalGuides(), 4u);
    // The loop above only compares with the original; this fixed value also proves that the colour
    // set on the view was not replaced by the representer's list.
    EXPECT_EQ(hexView->rowBackgroundColors(), QList<QColor>{Qt::yellow});
    EXPECT_EQ(hexView->glyphTable(), views.hexView()->glyphTable()) << "the glyph table is rebuilt";
    EXPECT_EQ(textView->encoding(), BLStringEncoding::WindowsCP1252);
    EXPECT_EQ(textView->glyphTable(), views.textView()->glyphTable());
    EXPECT_EQ(gutterView->font(), views.gutterView()->font());
    EXPECT_EQ(gutterView->lineHeight(), views.gutterView()->lineHeight());
    EXPECT_EQ(gutterView->bytesPerLine(), views.gutterView()->bytesPerLine());
    EXPECT_EQ(gutterView->lineNumberFormat(), 1u);
    EXPECT_EQ(gutterView->usesStringDrawingPath(), views.gutterView()->usesStringDrawingPath());

    // Witness that the count sees announcements: the decoded controller announces a change.
    decoded->setShouldAntialias(true);
    // Exactly one: the setter posts a single notification, and the zero seen after decoding was
    // not due to a counter that hears nothing.
    EXPECT_EQ(notifications.count, 1);
}

TEST_F(KeyedCoding, TextViewArchivesItsContentsOnlyFromOneByteTo64MiB)
{
    // One contents length, with whether the archive should carry the contents key for it.
    struct Case
    {
        const char *what;
        std::uint64_t length;
        bool archived;
    };
    // The limit is inclusive: 64 MiB is 67,108,864 bytes and is still archived, while 70,000,000
    // is 2,891,136 bytes over and is left out.
    const Case cases[] = {{"empty", 0, false},
                          {"one byte", 1, true},
                          {"64 MiB", BLTextView::kMaximumArchivedContentsLength, true},
                          {"70,000,000 bytes", 70000000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BLTextView view;
        view.resize(400, 120);
        view.setBordered(true);
        view.setBackgroundColors({Qt::cyan, Qt::magenta});
        auto array = BLBTreeByteArray::create();
        // For the empty case the array is left as created, so no slice of length zero is inserted.
        // The range {0, 0} replaces nothing and puts the slice at the start.
        if (c.length)
            array->insertByteSliceInRange(BLRepeatingDataByteSlice::createWithRepeatingDataLength(c.length),
                                          BLRange{0, 0});
        view.controller()->setByteArray(array);

        const PlistValue archive = BLKeyedArchiver::archiveRootObject(view);
        // Index 0 is the null placeholder and the root object comes first after it.
        const PlistValue top = archive.value("$objects").at(1);
        ASSERT_EQ(top.value("$class").toString(), QStringLiteral("BLTextView"));
        QStringList keys = expectedKeys().at("BLTextView");
        // When the contents are not archived the key is missing altogether, not present with an
        // empty value. The list being changed is a local copy, so the shared table stays as it is.
        if (!c.archived)
            keys.removeLast();
        EXPECT_EQ(top.toDictionary().keys(), keys);

        BLKeyedUnarchiver unarchiver(archive, BLEditorCodingClasses());
        std::unique_ptr<BLTextView> decoded = unarchiver.decodeRootObjectOfClass<BLTextView>();
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(decoded->bordered());
        EXPECT_EQ(decoded->backgroundColors(), (QList<QColor>{Qt::cyan, Qt::magenta}));
        EXPECT_EQ(decoded->controller()->representers().size(), 4u);
        // The controller has four representers and the layout three, because the layout is itself
        // the controller's first and does not list itself.
        EXPECT_EQ(decoded->layoutRepresenter()->representers().size(), 3u);
        EXPECT_EQ(decoded->layoutRepresenter(), decoded->controller()->representers()[0].get());
        // Unlike the views decoded with a bare controller, which have no parent, the layout view
        // here must already sit inside the decoded text view.
        EXPECT_EQ(decoded->layoutRepresenter()->layoutView()->parentWidget(), decoded.get());
        const std::uint64_t expected = c.archived ? c.length : 0;
        // Contents over the limit decode to length 0 rather than failing the whole view. The check
        // is fatal because the reads below rely on the bytes being there.
        ASSERT_EQ(decoded->data()->length(), expected);
        // One byte is handled apart because c.length - 4096 would wrap around in unsigned
        // arithmetic.
        if (c.length == 1) {
            std::uint8_t original = 0, copy = 0;
            view.data()->getBytesLength(&original, 1);
            decoded->data()->getBytesLength(&copy, 1);
            EXPECT_EQ(copy, original);
        } else if (c.archived) {
            // Compares the last 4096 bytes, from offset 67,104,768 for the 64 MiB case, where
            // contents cut short or shifted would show. The length has already been checked.
            std::vector<std::uint8_t> original(4096), copy(4096);
            view.data()->getBytesRange(original.data(), BLRange{c.length - 4096, 4096});
            decoded->data()->getBytesRange(copy.data(), BLRange{c.length - 4096, 4096});
            EXPECT_EQ(copy, original);
        }
    }
}

TEST_F(KeyedCoding, CodersThatAreNotKeyedAreStopped)
{
    // In this style the child process starts the test program again and runs up to the statement,
    // instead of only forking, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HexViews views({1, 2, 3}, 0, 4, false);
    BLTextView textView;
    // Borrowed pointers, seen through the common coding interface; the views above own the objects
    // and outlive the list.
    const std::vector<std::pair<const char *, BLCodable *>> objects{
        {"controller", views.controller.get()},
        {"layout", views.layout.get()},
        {"gutter", views.gutter.get()},
        {"hex", views.hex.get()},
        {"text", views.text.get()},
        {"scroller", views.scrollerRepresenter.get()},
        {"hex view", views.hexView()},
        {"text view", views.textView()},
        {"gutter view", views.gutterView()},
        {"standalone view", &textView},
    };
    for (const auto &[what, object] : objects) {
        SCOPED_TRACE(what);
        // The statement runs in a child process, so the objects here are untouched and can be used
        // for the next check. The pattern is a regular expression matched against the child's
        // error output, hence the escaped brackets.
        EXPECT_DEATH(
            {
                BLCoder plain;
                object->encodeWithCoder(plain);
            },
            "\\[coder allowsKeyedCoding\\]");
        // Decoding must stop in the same way, even when called on an object that is already fully
        // set up.
        EXPECT_DEATH(
            {
                BLCoder plain;
                object->initWithCoder(plain);
            },
            "\\[coder allowsKeyedCoding\\]");
    }
}

TEST_F(KeyedCoding, DamagedArchivesReadAsNull)
{
    using zembo::PlistArray;
    using zembo::PlistDictionary;
    // Wraps a list of objects in the outer structure the unarchiver expects. The root is an index
    // into that list and is not checked here, so a test can pass one that is out of range.
    const auto archiveOf = [](const PlistArray &objects, quint64 root) {
        return PlistValue(PlistDictionary{{"$archiver", PlistValue("BLKeyedArchiver")},
                                          {"$top", PlistDictionary{{"root", PlistValue::uid(root)}}},
                                          {"$objects", objects}});
    };
    // Stands at index 0 in each list, so real objects are numbered from 1.
    const PlistValue nullObject("$null");
    // A view that owns itself as its controller, and a controller whose list refers to
    // itself, an unknown class, an entry that is no dictionary and a UID out of range.
    const PlistValue selfOwning =
        archiveOf({nullObject, PlistDictionary{{"$class", PlistValue("BLTextView")},
                                               {"BLController", PlistValue::uid(1)}}},
                  1);
    // The list has indices 0 to 3, so UID 99 points past its end, while 1 is the controller
    // itself, 2 the unknown class and 3 the number 7.
    const PlistValue controller =
        archiveOf({nullObject,
                   PlistDictionary{{"$class", PlistValue("BLController")},
                                   {"BLRepresenters", PlistArray{PlistValue::uid(1), PlistValue::uid(2),
                                                                 PlistValue::uid(3), PlistValue::uid(99)}},
                                   {"BLBytesPerLine", PlistValue(qint64(-5))}},
                   PlistDictionary{{"$class", PlistValue("NoSuchClass")}}, PlistValue(qint64(7))},
                  1);
    {
        BLKeyedUnarchiver unarchiver(selfOwning, BLEditorCodingClasses());
        std::unique_ptr<BLTextView> view = unarchiver.decodeRootObjectOfClass<BLTextView>();
        // A bad reference costs only the value that holds it; the view itself is still decoded.
        ASSERT_TRUE(view);
        EXPECT_NE(view->controller(), nullptr) << "it keeps the controller it was made with";
    }
    {
        BLKeyedUnarchiver unarchiver(controller, BLEditorCodingClasses());
        std::unique_ptr<BLController> decoded = unarchiver.decodeRootObjectOfClass<BLController>();
        ASSERT_TRUE(decoded);
        // All four bad entries are dropped, not kept as null pointers, so code that walks the list
        // need not expect nulls.
        EXPECT_TRUE(decoded->representers().empty());
        EXPECT_EQ(decoded->bytesPerLine(), 16u) << "a count out of range keeps the default";
    }
    // The root index 5 lies outside a list of one, so there is no object to return and the result
    // is null.
    EXPECT_FALSE(BLKeyedUnarchiver(archiveOf({nullObject}, 5), BLEditorCodingClasses())
                     .decodeRootObjectOfClass<BLController>());
    // Bytes that cannot be parsed are refused earlier: no unarchiver is made at all, so callers
    // must test the result before decoding.
    EXPECT_FALSE(BLKeyedUnarchiver::createWithData("not a property list", BLEditorCodingClasses()));
}
