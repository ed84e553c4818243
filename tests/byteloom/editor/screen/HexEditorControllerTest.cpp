/*
 * Drives whole editor screens over real files: each test copies a file prepared by Python, opens a
 * screen on it, edits through the controller or by key events, and compares the file on disk with
 * cmp. Questions and errors go to a scripted alert presenter, whose answers are either queued
 * before the action or given once the alert is pending. Saves, searches and slides end later, so
 * signal spies are created before the action that sets them off. The shared preferences,
 * notification centre and umask outlive a single test and are put back where a test changes them.
 */
#include "HexEditorController.h"

#include "BLController.h"
#include "BLHexTextRepresenter.h"
#include "BLLayoutRepresenter.h"
#include "BLLayoutRepresenterView.h"
#include "BLLineCountingRepresenter.h"
#include "BLNotificationCenter.h"
#include "BLQtMainThreadDispatcher.h"
#include "BLRepresenterWidget.h"
#include "BLUndoManager.h"
#include "HexEditorSearch.h"

#include "platform/prefs/Preferences.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/WaitFor.h"
#include "support/ScratchUser.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <cerrno>
#include <functional>

using namespace byteloom;
using zembo::ScriptedAlertPresenter;

namespace {

// System calls of the save with one scripted failure.
class FaultyIO : public BLFileIO
{
public:
    // While set, opens for writing fail with this error and read-only ones go through, so the
    // document can still read its file.
    int openWritableErrno = 0;
    int fallocateErrno = 0;
    // At 0 no write fails, since the count is already 1 when it is first compared.
    int failWriteAt = 0; // counting from 1
    int writeErrno = EIO;
    // Atomic, so that the count may be raised on one thread and read on another.
    std::atomic<int> writes{0};

    int open(const char *path, int flags, mode_t mode) override
    {
        // O_ACCMODE strips flags such as O_CLOEXEC and leaves the access mode; O_WRONLY and O_RDWR
        // both count as writable.
        if (openWritableErrno && (flags & O_ACCMODE) != O_RDONLY) {
            errno = openWritableErrno;
            return -1;
        }
        return BLFileIO::open(path, flags, mode);
    }
    ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) override
    {
        // Exactly one call fails. Later writes succeed again, which lets the save put bytes back
        // after the failure.
        if (++writes == failWriteAt) {
            errno = writeErrno;
            return -1;
        }
        return BLFileIO::pwrite(fd, buffer, count, offset);
    }
    int fallocate(int fd, off_t offset, off_t length) override
    {
        // The error is the return value here, and errno is left alone, unlike in the two calls
        // above.
        return fallocateErrno ? fallocateErrno : BLFileIO::fallocate(fd, offset, length);
    }
};

class HexEditorControllerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        BLQtMainThreadDispatcher::install();
        // The expressions are keys, compared as text: a test has to spell one exactly as here to
        // get the prepared file. One that is not listed still works, but master() then starts
        // Python once more for it.
        prepare({"bytes(range(256))",
                 "b'\\x41' + bytes(range(256))",
                 "bytes(range(1, 256))",
                 "bytes(range(100)) + b'\\xaa\\xbb' + bytes(range(102, 256))",
                 "bytes(range(256)) + b'Z' * 1000",
                 "bytes(range(10)) + bytes(range(210, 256))",
                 "b'\\x00' + bytes(range(256))",
                 "bytes(range(256)) * 64",
                 "b'\\x01\\x02\\x03' + bytes(range(256)) * 64",
                 "(lambda b: b[:16384] + b'\\xee' + b[16384:])(b'\\x01' + bytes(range(256)) * 64)",
                 "bytes(range(256)) * 16384",
                 "bytes(range(256)) * 65536",
                 "b'\\x42' + bytes(range(256)) * 65536",
                 "bytes(range(256)) * 262144",
                 "b'\\x01\\x02\\x03\\x04\\x05' + bytes(range(256)) * 262144",
                 "bytes(range(256)) + b'tail'",
                 "b'new'",
                 "b'keep me'",
                 "b'\\x99XY' + bytes(range(2, 256))",
                 "b'XY' + bytes(range(2, 256))",
                 "b'abc'",
                 "bytes(range(256)) * 4",
                 "bytes(range(256)) * 2",
                 "bytes(range(256)) * 40"});
    }

    void SetUp() override
    {
        // The preferences are one object for the whole process, and closing a screen writes its
        // state into them. Without this reset a test would open its screen in the mode the last
        // one left.
        zembo::Preferences &prefs = zembo::Preferences::shared();
        prefs.setHexEditorFontSize(12);
        prefs.setHexEditorHexLineNumbers(false);
        prefs.setHexEditorHideLineNumbers(false);
        prefs.setHexEditorOverwriteMode(false);
    }

    // Every byte string the tests start from or expect, made by Python in one run (its start
    // is slow on a busy machine) into files that the tests copy and compare with cmp.
    static QHash<QString, QString> &masters()
    {
        static QHash<QString, QString> files;
        return files;
    }
    static void prepare(const QStringList &expressions)
    {
        // Static like the table above, because the table keeps paths into this folder across
        // tests; a folder that went away with one test would leave them pointing at nothing.
        static QTemporaryDir folder;
        QString script = QStringLiteral("import sys\n");
        QStringList arguments{QStringLiteral("-c"), QString()};
        for (const QString &e : expressions) {
            if (masters().contains(e))
                continue;
            // The table only grows, so its size gives each new file a name not used before.
            const QString file = folder.filePath(QString::number(masters().size()));
            masters().insert(e, file);
            // The first expression meets two arguments, -c and the script's empty place, so it
            // writes to sys.argv[1]: Python counts -c as argument 0 and the script itself not at
            // all. Its path is appended afterwards and becomes just that argument.
            script += QStringLiteral("open(sys.argv[%1], 'wb').write(%2)\n").arg(arguments.size() - 1).arg(e);
            arguments << file;
        }
        // The script takes its reserved place now that it is complete. If every expression was
        // known already, the list still has two entries and Python is not started.
        arguments[1] = script;
        if (arguments.size() > 2) {
            ASSERT_EQ(zembo::test::runTool("python3", arguments), 0);
        }
    }
    static QString master(const QString &expression)
    {
        // Makes sure that the file exists, then looks it up. For a known expression this costs two
        // table lookups and no process.
        prepare({expression});
        return masters().value(expression);
    }
    QString makeFile(const QString &name, const QString &bytesExpression)
    {
        const QString path = dir.filePath(name);
        // QFile::copy refuses to replace an existing file, and tests that loop over cases use the
        // same name again. If a link stands at the path, the link goes and its target stays.
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(master(bytesExpression), path));
        // The copy takes over the master's permissions; this gives the owner reading and writing
        // whatever those are.
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    }
    static bool sameAs(const QString &path, const QString &bytesExpression)
    {
        // cmp ends with 0 only for equal length and equal bytes. Any other result, a missing file
        // included, counts as different.
        return zembo::test::runTool("cmp", {path, master(bytesExpression)}) == 0;
    }
    // The same for a path given as bytes (its name need not be UTF-8): cmp reads the file's
    // bytes from its standard input.
    static bool sameBytesAs(const QByteArray &path, const QString &bytesExpression)
    {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        QByteArray bytes;
        char buffer[4096];
        // Stops at the end of the file and also at a read error; after an error the shorter data
        // makes the comparison fail.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        ::close(fd);
        return zembo::test::runTool("cmp", {QStringLiteral("-"), master(bytesExpression)}, nullptr, bytes) ==
               0;
    }
    static void append(const QString &path, const QByteArray &bytes)
    {
        // Append mode creates the file if it is missing, which the rename case below uses to make
        // its replacement.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(bytes);
    }
    std::unique_ptr<HexEditorController> open(const QString &path)
    {
        // Null when the path cannot be opened, in which case an error alert has been presented;
        // callers check before use. The fixed size makes positions and line widths the same in
        // each test.
        std::unique_ptr<HexEditorController> screen(HexEditorController::create(path));
        if (screen) {
            screen->resize(800, 600);
            screen->show();
        }
        return screen;
    }
    static bool save(HexEditorController &screen)
    {
        // The spy comes first because a save can finish inside saveAction, and wait() sees only
        // signals sent after it starts. The signal's first argument says whether the file was
        // written, so false covers a refusal as well as an I/O error.
        QSignalSpy finished(&screen, &HexEditorController::saveFinished);
        screen.saveAction();
        EXPECT_TRUE(finished.size() > 0 || finished.wait(zembo::test::kGuardMs));
        return !finished.isEmpty() && finished.first().first().toBool();
    }
    static QWidget *hexView(HexEditorController &screen)
    {
        return BLRepresenterWidget::widgetOf(screen.hexRep());
    }
    static QWidget *gutter(HexEditorController &screen)
    {
        return BLRepresenterWidget::widgetOf(screen.lineRep());
    }
    // A tap on a scope button of the search bar.
    static void chooseScope(HexEditorController &screen, int index)
    {
        // Buttons come in the order in which they were added: 0 is the text scope and 1 the
        // hexadecimal one.
        const QList<QToolButton *> buttons = screen.searchbar()->scopeBar()->findChildren<QToolButton *>();
        ASSERT_GT(buttons.size(), index);
        QTest::mouseClick(buttons[index], Qt::LeftButton);
    }
    static void select(HexEditorController &screen, std::uint64_t location, std::uint64_t length)
    {
        // A length of 0 places the caret before the byte at location; location may equal the
        // document's length.
        screen.fileController()->setSelectedContentsRanges({BLRange{location, length}});
    }
    // The messages of the error alerts presented since the mark.
    QList<QString> errorMessages(const ScriptedAlertPresenter &alerts) const
    {
        QList<QString> messages;
        // Alerts pile up over a whole test, so those before the mark are skipped, and questions
        // are left out by their tag. The list holds what was presented, whether or not it has been
        // answered.
        for (const zembo::AlertRequest &r : alerts.presented().mid(mark))
            if (r.tag == HexEditorController::kErrorTag)
                messages << r.message;
        return messages;
    }
    void setMark() { mark = alerts.presented().size(); }
    // Needs at least one alert since the mark; there is no check for an empty rest.
    const zembo::AlertRequest &firstSinceMark() const { return alerts.presented().at(mark); }

    zembo::test::ScratchHome home;
    // Screens are locals of the test bodies and so are gone before the fixture's members are
    // destroyed, when this folder is deleted together with its files.
    QTemporaryDir dir;
    ScriptedAlertPresenter alerts;
    // Index of the first alert that counts for the current case; setMark moves it behind all that
    // have been presented so far.
    qsizetype mark = 0;
};

// ---------------------------------------------------------------- saving

struct SaveCase
{
    // A save to check: the edit runs on a fresh screen over the 256 bytes 00 to FF, and expected
    // is the Python expression for the whole file afterwards.
    const char *name;
    std::function<void(HexEditorController &)> edit;
    const char *expected;
};

TEST_F(HexEditorControllerTest, SavedFileHoldsExactlyWhatTheEditorShows)
{
    const std::vector<SaveCase> cases{
        {"insert at the start by typing",
         [](HexEditorController &s) {
             // The one case that goes through the keyboard: in insert mode the digits 4 and 1 make
             // a single byte 0x41, and the file grows to 257 bytes.
             select(s, 0, 0);
             hexView(s)->setFocus();
             QTest::keyClicks(hexView(s), QStringLiteral("41"));
         },
         "b'\\x41' + bytes(range(256))"},
        {"delete the first byte",
         [](HexEditorController &s) {
             select(s, 0, 1);
             s.fileController()->deleteSelection();
         },
         "bytes(range(1, 256))"},
        {"overwrite in the middle",
         [](HexEditorController &s) {
             // In overwrite mode the two bytes take the place of those at 100 and 101, so the
             // length stays 256 and the tail goes on with 102.
             s.setReplaceMode();
             select(s, 100, 0);
             s.fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({0xAA, 0xBB}, 0, true);
         },
         "bytes(range(100)) + b'\\xaa\\xbb' + bytes(range(102, 256))"},
        {"grow",
         [](HexEditorController &s) {
             // The caret stands at 256, behind the last byte, so the thousand bytes are appended
             // and nothing has to move.
             select(s, 256, 0);
             s.fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing(
                 std::vector<std::uint8_t>(1000, 0x5A), 0, false);
         },
         "bytes(range(256)) + b'Z' * 1000"},
        {"shrink",
         [](HexEditorController &s) {
             // Bytes 10 to 209 go and 56 remain. The tail moves towards the start and the file
             // must also be cut to its new length.
             select(s, 10, 200);
             s.fileController()->deleteSelection();
         },
         "bytes(range(10)) + bytes(range(210, 256))"},
    };
    for (const SaveCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp(); // a case in overwrite mode stores it at Done
        const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256))"));
        auto screen = open(path);
        ASSERT_TRUE(screen);
        EXPECT_FALSE(screen->saveButton()->isEnabled());
        c.edit(*screen);
        ASSERT_TRUE(screen->hasUnsavedChanges());
        EXPECT_TRUE(screen->saveButton()->isEnabled());
        ASSERT_TRUE(save(*screen));
        // Checked on disk and not through the controller, which would show the edited bytes even
        // if the save had written nothing.
        EXPECT_TRUE(sameAs(path, c.expected));
        // The editor stays, over the rewritten file, with nothing to undo or save.
        EXPECT_FALSE(screen->isClosed());
        EXPECT_FALSE(screen->fileController()->undoManager()->canUndo());
        EXPECT_FALSE(screen->saveButton()->isEnabled());
        // During a save the toolbar holds other items; this shows that the usual ones are back.
        EXPECT_EQ(screen->toolbar()->items(), screen->barItems());
        EXPECT_TRUE(screen->doneButton()->isEnabled());
        // Done after a save asks nothing.
        screen->doneAction();
        EXPECT_TRUE(screen->isClosed());
        EXPECT_TRUE(alerts.presented().isEmpty());
    }
}

TEST_F(HexEditorControllerTest, SecondEditAfterSaveIsSavedRight)
{
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256)) * 64"));
    auto screen = open(path);
    ASSERT_TRUE(screen);
    // The file has 16384 bytes, and this insertion moves all of them by three, so the first save
    // rewrites the whole file.
    select(*screen, 0, 0);
    screen->fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({1, 2, 3}, 0, true);
    ASSERT_TRUE(save(*screen));
    EXPECT_TRUE(sameAs(path, QStringLiteral("b'\\x01\\x02\\x03' + bytes(range(256)) * 64")));
    // The first bytes now come from the rewritten file; a move of everything after them must
    // read what is there now.
    select(*screen, 1, 2);
    // Drops the 2 and the 3, which leaves 01 followed by the original, 16385 bytes. The caret then
    // goes to 16384, before the last byte, and the inserted EE pushes that one FF to the end.
    screen->fileController()->deleteSelection();
    select(*screen, 16384, 0);
    screen->fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({0xEE}, 0, false);
    ASSERT_TRUE(save(*screen));
    EXPECT_TRUE(sameAs(path, QStringLiteral("(lambda b: b[:16384] + b'\\xee' + b[16384:])(b'\\x01' + "
                                            "bytes(range(256)) * 64)")));
}

TEST_F(HexEditorControllerTest, DoneWithChangesAsksAndFollowsTheAnswer)
{
    struct Answer
    {
        const char *button;
        bool closed;
        const char *expected;
    };
    // Yes saves and closes, No closes and leaves the file, Cancel goes back to the screen with the
    // edit kept.
    for (const Answer &a :
         {Answer{"Yes", true, "b'\\x00' + bytes(range(256))"}, Answer{"No", true, "bytes(range(256))"},
          Answer{"Cancel", false, "bytes(range(256))"}}) {
        SCOPED_TRACE(a.button);
        const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256))"));
        auto screen = open(path);
        ASSERT_TRUE(screen);
        select(*screen, 0, 0);
        screen->fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({0}, 0, true);
        // Queued ahead of doneAction, so that the answer is there whenever the question is
        // presented.
        alerts.answerWithTitle(HexEditorController::kSaveQuestionTag, QString::fromLatin1(a.button));
        QSignalSpy answered(&alerts, &ScriptedAlertPresenter::alertAnswered);
        screen->doneAction();
        ASSERT_TRUE(answered.wait(zembo::test::kGuardMs));
        // After Yes the screen closes only when the save has ended, which can be later than the
        // answer. The other two answers need no such wait.
        if (QString::fromLatin1(a.button) == QLatin1String("Yes")) {
            ASSERT_TRUE(zembo::test::waitFor([&] { return screen->isClosed(); }));
        }
        EXPECT_EQ(screen->isClosed(), a.closed);
        EXPECT_TRUE(sameAs(path, a.expected));
        if (!a.closed) {
            // 256 bytes plus the inserted one: Cancel has not thrown away the edit.
            EXPECT_EQ(screen->fileController()->contentsLength(), 257u);
        }
        const zembo::AlertRequest &question = alerts.presented().last();
        EXPECT_EQ(question.title, QStringLiteral("File Changed"));
        EXPECT_EQ(question.message, QStringLiteral("The file got changed. Do you want to save the changes?"));
        EXPECT_EQ(question.buttonTitles(), QStringList({"Cancel", "No", "Yes"}));
    }
}

TEST_F(HexEditorControllerTest, EditUndoneToTheFileClosesWithoutQuestion)
{
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256))"));
    auto screen = open(path);
    ASSERT_TRUE(screen);
    select(*screen, 5, 0);
    screen->fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({7}, 0, true);
    // The undo brings the document back to what the file holds. Having been edited at some time is
    // therefore not enough for Done to ask.
    ASSERT_TRUE(screen->fileController()->undo());
    screen->doneAction();
    EXPECT_TRUE(screen->isClosed());
    EXPECT_TRUE(alerts.presented().isEmpty());
}

struct FaultCase
{
    const char *name;
    std::function<void(FaultyIO &)> arrange;
    // True where the failure comes before any byte of the file has been written, so that the file
    // must be unchanged and the screen goes on as before.
    bool untouched;
};

TEST_F(HexEditorControllerTest, FailedSaveShowsTheErrorAndKeepsTheEdits)
{
    // 4 MiB so that moving it takes several writes.
    const QString original = QStringLiteral("bytes(range(256)) * 16384");
    const QString edited = QStringLiteral("b'\\x11\\x22' + bytes(range(256)) * 16384");
    // The first two cases fail while the save prepares itself and the other four during the
    // writing. They cover both ends and the middle, because what has been moved, and what has been
    // read but not yet written, differs at each point.
    const std::vector<FaultCase> cases{
        {"permission denied at open", [](FaultyIO &io) { io.openWritableErrno = EACCES; }, true},
        {"disk full at the reservation", [](FaultyIO &io) { io.fallocateErrno = ENOSPC; }, true},
        // The save of this edit takes nine writes; the bytes of a failed one, and those read
        // ahead of it, must come back.
        {"I/O error on the first write", [](FaultyIO &io) { io.failWriteAt = 1; }, false},
        {"I/O error on the third write", [](FaultyIO &io) { io.failWriteAt = 3; }, false},
        {"I/O error on the sixth write", [](FaultyIO &io) { io.failWriteAt = 6; }, false},
        {"I/O error on the last write", [](FaultyIO &io) { io.failWriteAt = 9; }, false},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The presenter is shared by all the cases, so the errors of earlier ones must be left
        // out.
        setMark();
        const QString path = makeFile(QStringLiteral("doc.bin"), original);
        auto screen = open(path);
        ASSERT_TRUE(screen);
        // A new object for each case starts the count of writes at 0 again. It has to be in place
        // before the save begins.
        auto io = std::make_shared<FaultyIO>();
        c.arrange(*io);
        screen->setFileIO(io);
        select(*screen, 0, 0);
        // Two bytes at the very start shift all the 4 MiB behind them, so nearly every byte of the
        // file is written at a new place.
        screen->fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({0x11, 0x22}, 0, true);
        EXPECT_FALSE(save(*screen));
        const QList<QString> errors = errorMessages(alerts);
        // The length the editor shows after the failure: the original plus the two new bytes, with
        // the edit neither lost nor taken for saved.
        EXPECT_EQ(screen->fileController()->contentsLength(), 4u * 1024 * 1024 + 2);
        EXPECT_FALSE(screen->isClosed());
        EXPECT_TRUE(screen->doneButton()->isEnabled());
        if (c.untouched) {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(sameAs(path, original));
            // The warning of an incomplete file belongs to the other branch; here nothing was
            // written and the same save can be tried again.
            EXPECT_FALSE(errors.first().contains(QStringLiteral("incomplete")));
            EXPECT_TRUE(screen->fileController()->editable());
            EXPECT_TRUE(screen->saveButton()->isEnabled());
            // Dismisses the alert, so that it is not still pending when the next case waits for
            // one.
            alerts.respond(HexEditorController::kErrorTag, 0);
        } else {
            // Half-written: no more editing there, but the edits can be kept in another file.
            ASSERT_GE(io->writes.load(), io->failWriteAt);
            EXPECT_TRUE(errors.isEmpty());
            const zembo::AlertRequest offer = alerts.presented().last();
            EXPECT_EQ(offer.tag, HexEditorController::kPartialSaveTag);
            EXPECT_TRUE(offer.message.contains(QStringLiteral("The file may be incomplete.")));
            EXPECT_EQ(offer.buttonTitles(), QStringList({"Cancel", "Save Elsewhere"}));
            // Editing and saving in place stop, because the file on disk no longer matches what
            // the document was built over.
            EXPECT_FALSE(screen->fileController()->editable());
            EXPECT_FALSE(screen->saveButton()->isEnabled());
            // Reads through the document after the failed write: the two inserted bytes, then 00
            // and 01 from the start of the original. The explicit length is needed since the data
            // contains a zero byte.
            EXPECT_EQ(screen->fileController()->dataForRange(BLRange{0, 4}),
                      QByteArray("\x11\x22\x00\x01", 4));

            const QString kept = dir.filePath(QStringLiteral("kept.bin"));
            QFile::remove(kept);
            // A second spy, made after the failed save, so its first signal belongs to the save
            // into the other file.
            QSignalSpy finished(screen.get(), &HexEditorController::saveFinished);
            // Button 1 is Save Elsewhere. It leads to a further prompt with a text field for the
            // path, which is answered in the same way once it is pending.
            ASSERT_TRUE(alerts.respond(HexEditorController::kPartialSaveTag, 1));
            ASSERT_TRUE(zembo::test::waitFor([&] { return alerts.pendingCount() > 0; }));
            ASSERT_TRUE(alerts.respond(HexEditorController::kSaveElsewhereTag, 1, {kept}));
            ASSERT_TRUE(finished.size() > 0 || finished.wait(zembo::test::kGuardMs));
            EXPECT_TRUE(finished.first().first().toBool());
            // The real proof that nothing was lost: the new file has the edit and all of the
            // original, including parts that the interrupted save had already moved.
            EXPECT_TRUE(sameAs(kept, edited));
            // The screen now belongs to the new file, and so editing is allowed again.
            EXPECT_EQ(screen->filePath(), kept);
            EXPECT_TRUE(screen->fileController()->editable());
        }
        // The screen goes before the next round replaces doc.bin, and the event loop then handles
        // what was still queued for it.
        screen.reset();
        QCoreApplication::processEvents();
    }
}

TEST_F(HexEditorControllerTest, VetoedSaveLeavesTheFileAndGivesTheScreenBack)
{
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256))"));
    auto screen = open(path);
    ASSERT_TRUE(screen);
    select(*screen, 0, 1);
    screen->fileController()->deleteSelection();
    // The notification carries a pointer to a flag, and setting the flag asks for the save to be
    // called off. The any_cast has to name the exact type, bool *, or it throws.
    const int veto = BLNotificationCenter::defaultCenter().addObserver(
        BLPrepareForChangeInFileNotification, [](const BLNotification &notification) {
            *std::any_cast<bool *>(notification.userInfo.at(BLChangeInFileShouldCancelWritableKey)) = true;
        });
    EXPECT_FALSE(save(*screen));
    // The notification centre is shared by the process, so an observer left behind would veto the
    // saves of later tests too.
    BLNotificationCenter::defaultCenter().removeObserver(veto);
    EXPECT_TRUE(sameAs(path, QStringLiteral("bytes(range(256))")));
    EXPECT_EQ(errorMessages(alerts), QList<QString>({"The save was cancelled."}));
    // Nothing of the saving state is left: the lock, the disabled views, the progress bar.
    EXPECT_FALSE(screen->fileController()->byteArray()->changesAreLocked());
    EXPECT_TRUE(screen->layoutRep()->layoutView()->isEnabled());
    EXPECT_EQ(screen->toolbar()->items(), screen->barItems());
    EXPECT_TRUE(screen->doneButton()->isEnabled());
    EXPECT_TRUE(screen->saveButton()->isEnabled());
}

TEST_F(HexEditorControllerTest, SavingTakesNoInputAndLocksTheDocument)
{
    // 16 MiB that all move by one byte, to give the test a good chance of looking at the screen
    // while the save is running.
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256)) * 65536"));
    auto screen = open(path);
    ASSERT_TRUE(screen);
    select(*screen, 0, 0);
    screen->fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({0x42}, 0, true);
    QSignalSpy finished(screen.get(), &HexEditorController::saveFinished);
    screen->saveAction();
    // A fast machine may have finished already; the checks of the saving state are then passed
    // over and the result alone is tested.
    if (finished.isEmpty()) {
        EXPECT_TRUE(screen->isSaving());
        EXPECT_FALSE(screen->layoutRep()->layoutView()->isEnabled());
        EXPECT_FALSE(screen->doneButton()->isEnabled());
        // In place of the eleven usual items the toolbar shows three for the time of the save.
        EXPECT_TRUE(screen->toolbar()->items().size() == 3);
        EXPECT_FALSE(screen->fileController()->editable());
        // Both actions are called directly, past the disabled views, and must still do nothing: no
        // screen closes and no prompt appears.
        screen->doneAction();
        screen->gotoByteIndex();
        EXPECT_FALSE(screen->isClosed());
        EXPECT_TRUE(alerts.presented().isEmpty());
    }
    ASSERT_TRUE(finished.size() > 0 || finished.wait(zembo::test::kGuardMs));
    EXPECT_TRUE(sameAs(path, QStringLiteral("b'\\x42' + bytes(range(256)) * 65536")));
}

TEST_F(HexEditorControllerTest, ClosingTheScreenMidSaveWaitsForTheWrite)
{
    // 64 MiB, so that destroying the screen is likely to fall into the middle of the writing.
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256)) * 262144"));
    auto screen = open(path);
    ASSERT_TRUE(screen);
    select(*screen, 0, 0);
    screen->fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({1, 2, 3, 4, 5}, 0, true);
    screen->saveAction();
    // If this returned with the write abandoned, the file would be left half moved. The comparison
    // below needs the whole of it, with the five new bytes in front.
    screen.reset(); // the window closed, the program quits
    QCoreApplication::processEvents();
    EXPECT_TRUE(sameAs(path, QStringLiteral("b'\\x01\\x02\\x03\\x04\\x05' + bytes(range(256)) * 262144")));
}

// ---------------------------------------------------------------- the file changed by others

TEST_F(HexEditorControllerTest, FileChangedByAnotherProgramIsNeverOverwritten)
{
    // A way for another program to change the file between opening and saving. A null
    // expectedAfter means that the file's bytes are not compared; the loop handles those cases on
    // its own.
    struct Change
    {
        const char *name;
        std::function<void(const QString &path, const QString &other, const QString &victim)> change;
        const char *expectedAfter;
    };
    const std::vector<Change> changes{
        {"appended to", [](const QString &path, const QString &, const QString &) { append(path, "tail"); },
         "bytes(range(256)) + b'tail'"},
        {"replaced by rename",
         [](const QString &path, const QString &other, const QString &) {
             // Builds the replacement under another name and renames it over the path. The name
             // then leads to a different file, while the screen still has the old one open.
             append(other, "new");
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()),
                       0);
         },
         "b'new'"},
        {"a link swapped in",
         [](const QString &path, const QString &other, const QString &victim) {
             // A save that followed the link would write into the victim. The link is made beside
             // the path and renamed over it, since symlink fails on a name that exists.
             ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(other).constData()),
                       0);
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()),
                       0);
         },
         nullptr},
        {"removed", [](const QString &path, const QString &, const QString &) { QFile::remove(path); },
         nullptr},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        setMark();
        const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256))"));
        const QString victim = makeFile(QStringLiteral("victim"), QStringLiteral("b'keep me'"));
        auto screen = open(path);
        ASSERT_TRUE(screen);
        select(*screen, 0, 0);
        screen->fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({0x99}, 0, true);
        // Comes after the edit, so the screen has unsaved changes over a file that is no longer
        // the one it opened.
        c.change(path, dir.filePath("tmp"), victim);
        // The question may be presented before or after the save reports false, so the spy has to
        // be listening before either.
        QSignalSpy asked(&alerts, &ScriptedAlertPresenter::alertPresented);
        EXPECT_FALSE(save(*screen));
        ASSERT_TRUE(asked.size() > 0 || asked.wait(zembo::test::kGuardMs));
        EXPECT_EQ(asked.first().first().toInt(), HexEditorController::kChangedByAnotherProgramTag);
        EXPECT_EQ(alerts.presented().last().buttonTitles(),
                  QStringList({"Cancel", "Save Elsewhere", "Reload"}));
        // The change is put as a question and not as an error, so no alert with the error tag may
        // appear beside it.
        EXPECT_TRUE(errorMessages(alerts).isEmpty());
        if (c.expectedAfter) {
            EXPECT_TRUE(sameAs(path, c.expectedAfter));
        } else if (QString::fromLatin1(c.name) == QLatin1String("removed")) {
            EXPECT_FALSE(zembo::test::entryExists(path));
        }
        EXPECT_TRUE(sameAs(victim, QStringLiteral("b'keep me'")));
        // The edits are still there to be saved elsewhere.
        EXPECT_EQ(screen->fileController()->contentsLength(), 257u);
        // Button 0 is Cancel, which leaves the edits where they are.
        alerts.respond(HexEditorController::kChangedByAnotherProgramTag, 0);
        QFile::remove(path);
    }
}

// A document that reads no byte of its file any more (an empty file typed into, every byte
// replaced) still saves only into the file it opened: a link swapped in for it is not
// written through, a removed file is not made again, and no success is reported.
TEST_F(HexEditorControllerTest, ADocumentReadingNoByteOfItsFileNeverWritesThroughASwappedPath)
{
    const QString victimBytes = QStringLiteral("b'keep me'");
    struct Document
    {
        // Such a document consists of typed bytes alone, so a check of the file that is tied to
        // reading from it would not be reached. That is why it has a test of its own.
        const char *name;
        const char *file;
        std::function<void(HexEditorController &)> edit;
    };
    const std::vector<Document> documents{
        {"empty file typed into", "b''",
         [](HexEditorController &s) {
             select(s, 0, 0);
             s.fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({1, 2, 3}, 0, true);
         }},
        {"every byte replaced", "b'abc'",
         [](HexEditorController &s) {
             // With all three bytes selected, the insertion replaces them: the document is 07 08
             // and refers to nothing in the file.
             select(s, 0, 3);
             s.fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({7, 8}, 0, true);
         }},
    };
    for (const Document &d : documents) {
        for (const bool link : {true, false}) {
            SCOPED_TRACE(std::string(d.name) + (link ? ", a link swapped in" : ", removed"));
            setMark();
            const QString path = makeFile(QStringLiteral("doc.bin"), QString::fromLatin1(d.file));
            const QString victim = makeFile(QStringLiteral("victim"), victimBytes);
            auto screen = open(path);
            ASSERT_TRUE(screen);
            d.edit(*screen);
            if (link) {
                const QString swap = dir.filePath(QStringLiteral("swap"));
                ASSERT_EQ(
                    ::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(swap).constData()), 0);
                ASSERT_EQ(::rename(QFile::encodeName(swap).constData(), QFile::encodeName(path).constData()),
                          0);
            } else {
                ASSERT_TRUE(QFile::remove(path));
            }
            QSignalSpy asked(&alerts, &ScriptedAlertPresenter::alertPresented);
            EXPECT_FALSE(save(*screen));
            ASSERT_TRUE(asked.size() > 0 || asked.wait(zembo::test::kGuardMs));
            EXPECT_EQ(asked.first().first().toInt(), HexEditorController::kChangedByAnotherProgramTag);
            EXPECT_TRUE(errorMessages(alerts).isEmpty());
            // The victim's content shows whether the save went through the link; in the case of
            // the removed file it simply stays as it was.
            EXPECT_TRUE(sameAs(victim, victimBytes));
            struct stat status = {};
            if (link) {
                ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
                // lstat looks at the link itself. A regular file here would mean that the save had
                // replaced the link with a file of its own.
                EXPECT_TRUE(S_ISLNK(status.st_mode));
            } else {
                // The path must still be missing: a save that created the file would make a
                // document whose file is gone look saved.
                EXPECT_NE(::lstat(QFile::encodeName(path).constData(), &status), 0);
            }
            alerts.respond(HexEditorController::kChangedByAnotherProgramTag, 0);
            QFile::remove(path);
        }
    }
}

// Save Elsewhere as root into a folder of another account: a new file only (never through a
// link planted at the name), owned by the folder's owner, with the mode the umask leaves.
TEST_F(HexEditorControllerTest, SaveElsewhereMakesANewFileForTheFoldersOwner)
{
    const zembo::test::ScratchUser *user = zembo::test::ScratchUser::shared();
    // Without a second account the test ends here and checks nothing, for the folder could not be
    // given to another owner.
    if (!user)
        return;
    const QString folder = dir.filePath(QStringLiteral("theirs"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), user->uid, user->gid), 0);
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256))"));
    const QString victim = makeFile(QStringLiteral("victim"), QStringLiteral("b'keep me'"));
    auto screen = open(path);
    ASSERT_TRUE(screen);
    select(*screen, 0, 0);
    screen->fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({0x41}, 0, true);
    // Takes the write bit from the group and all bits from others: a file made with 0666 ends as
    // 0640, the mode checked at the end. The mask belongs to the process, so the old value is kept
    // and put back.
    const mode_t umask = ::umask(027);

    // A link planted at the chosen name is refused and left as it is.
    const QString planted = folder + QStringLiteral("/planted.bin");
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(planted).constData()), 0);
    // Changes the file behind the screen's back, which is what brings up the question that offers
    // Save Elsewhere.
    append(path, "Z");
    alerts.answerWithTitle(HexEditorController::kChangedByAnotherProgramTag,
                           QStringLiteral("Save Elsewhere"));
    setMark();
    // Already false when the question comes up: the save into the screen's own file has failed,
    // and the choice of another path follows as a step of its own.
    EXPECT_FALSE(save(*screen));
    ASSERT_TRUE(zembo::test::waitFor([&] { return alerts.pendingCount() > 0; }));
    ASSERT_TRUE(alerts.respond(HexEditorController::kSaveElsewhereTag, 1, {planted}));
    ASSERT_TRUE(zembo::test::waitFor([&] { return !errorMessages(alerts).isEmpty(); }));
    EXPECT_EQ(errorMessages(alerts),
              QList<QString>({QStringLiteral("The file %1 already exists.").arg(planted)}));
    EXPECT_TRUE(sameAs(victim, QStringLiteral("b'keep me'")));
    struct stat status = {};
    ASSERT_EQ(::lstat(QFile::encodeName(planted).constData(), &status), 0);
    // Still a link, and the victim behind it is unchanged: the refusal neither wrote through the
    // planted name nor removed it.
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    alerts.respond(HexEditorController::kErrorTag, 0);

    // A new name: made for the folder's owner.
    const QString kept = folder + QStringLiteral("/kept.bin");
    // The scripted answer was used up by the first attempt, so the second needs one again.
    alerts.answerWithTitle(HexEditorController::kChangedByAnotherProgramTag,
                           QStringLiteral("Save Elsewhere"));
    QSignalSpy finished(screen.get(), &HexEditorController::saveFinished);
    screen->saveAction();
    ASSERT_TRUE(zembo::test::waitFor([&] { return alerts.pendingCount() > 0; }));
    ASSERT_TRUE(alerts.respond(HexEditorController::kSaveElsewhereTag, 1, {kept}));
    // Two signals for one attempt: false for the refused save into the old file, then true for the
    // new one. Waiting for the first alone would read the failure.
    ASSERT_TRUE(zembo::test::waitFor([&] { return finished.size() == 2; }));
    ::umask(umask);
    EXPECT_TRUE(finished.last().first().toBool());
    ASSERT_EQ(::lstat(QFile::encodeName(kept).constData(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The folder's owner and group, although the process that wrote the file runs as root.
    EXPECT_EQ(status.st_uid, user->uid);
    EXPECT_EQ(status.st_gid, user->gid);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // The appended Z is absent. The document covers the 256 bytes that it found when it opened,
    // with the new byte before them.
    EXPECT_TRUE(sameAs(kept, QStringLiteral("b'\\x41' + bytes(range(256))")));
}

// Beside a file in a folder whose name is not UTF-8, Save Elsewhere offered a path of text that
// named another folder, and the new file could not be made: the edits were lost. Now the offered
// path is the file's own bytes (shown as the file listing shows names), the folder keeps its
// bytes when only the name is changed, and the title shows the saved file's name as the listing
// does.
TEST_F(HexEditorControllerTest, SaveElsewhereBesideAFileInAFolderNamedByNoText)
{
    // 0xFF cannot occur in UTF-8, so this name has no exact form as text. Paths here stay byte
    // arrays and go to the system calls directly, because a trip through QString would change
    // them.
    const QByteArray folder = QFile::encodeName(dir.path()) + "/odd\xff";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const QByteArray path = folder + "/caf\xe9.bin";
    {
        QFile source(master(QStringLiteral("bytes(range(256))")));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }
    // Each byte that cannot be decoded is shown as U+FFFD. This text is for display and would not
    // open the folder.
    const QString shownFolder = dir.path() + QStringLiteral("/odd\uFFFD");
    struct Case
    {
        const char *name;
        QString answer;   // empty: the offered path as it stands
        QByteArray saved; // the file the edits must reach
        QString title;
    };
    const Case cases[] = {
        {"the offered name", QString(), folder + "/caf\xe9 (1).bin", QStringLiteral("caf\uFFFD (1).bin")},
        {"a name typed in the same folder", shownFolder + QStringLiteral("/typed.bin"), folder + "/typed.bin",
         QStringLiteral("typed.bin")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Opened by bytes: a QString path could not name this file.
        std::unique_ptr<HexEditorController> screen(HexEditorController::createWithPathBytes(path));
        ASSERT_TRUE(screen);
        screen->resize(800, 600);
        screen->show();
        // The name as the listing shows a name that is not UTF-8.
        EXPECT_EQ(screen->title(), QStringLiteral("caf\uFFFD.bin"));
        select(*screen, 0, 0);
        screen->fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({0x41}, 0, true);
        // Changed by another program meanwhile: Save Elsewhere keeps the edits.
        {
            const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // Overwrites the first two bytes and leaves the length at 256, so the change cannot be
            // noticed by size alone.
            ASSERT_EQ(::pwrite(fd, "XY", 2, 0), 2);
            ::close(fd);
        }
        alerts.answerWithTitle(HexEditorController::kChangedByAnotherProgramTag,
                               QStringLiteral("Save Elsewhere"));
        setMark();
        QSignalSpy finished(screen.get(), &HexEditorController::saveFinished);
        screen->saveAction();
        ASSERT_TRUE(zembo::test::waitFor([&] { return alerts.pendingCount() > 0; }));
        const QString offered = alerts.presented().last().textFields.value(0).text;
        // The prompt shows the folder as readable text and adds a number before the extension,
        // since the plain name is taken by the file itself.
        EXPECT_EQ(offered, shownFolder + QStringLiteral("/caf\uFFFD (1).bin"));
        // Both answers contain the replacement character, yet the file has to land in the folder
        // with the original bytes. The screen must therefore match the shown text back to the real
        // path.
        ASSERT_TRUE(alerts.respond(HexEditorController::kSaveElsewhereTag, 1,
                                   {c.answer.isEmpty() ? offered : c.answer}));
        // The first signal is the refused save of the old file and the second the result of the
        // save elsewhere.
        ASSERT_TRUE(zembo::test::waitFor([&] { return finished.size() == 2; }));
        EXPECT_TRUE(finished.last().first().toBool());
        EXPECT_TRUE(errorMessages(alerts).isEmpty()) << errorMessages(alerts).value(0).toStdString();
        // The edit over the bytes the file holds now, in the file chosen.
        EXPECT_TRUE(sameBytesAs(c.saved, QStringLiteral("b'\\x41XY' + bytes(range(2, 256))")));
        // Compared as bytes, since two different names could look the same once their undecodable
        // bytes are replaced.
        EXPECT_EQ(screen->filePathBytes(), c.saved);
        EXPECT_EQ(screen->title(), c.title);
        screen.reset();
        // Frees the name again: with the first case's file still there, the second would be
        // offered another number than 1.
        ASSERT_EQ(::unlink(c.saved.constData()), 0);
        // The file as it was before the edits for the next case.
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Puts back 00 01, the first two bytes of the original. The length is given because the
        // text starts with a zero byte.
        ASSERT_EQ(::pwrite(fd, "\x00\x01", 2, 0), 2);
        ::close(fd);
    }
}

TEST_F(HexEditorControllerTest, ChangedFileOffersSaveElsewhereAndReload)
{
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256))"));
    auto screen = open(path);
    ASSERT_TRUE(screen);
    select(*screen, 0, 0);
    screen->fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({0x99}, 0, true);
    {
        QFile f(path);
        // Opened for reading and writing, since opening for writing alone would cut the file to
        // nothing. The two bytes replace the first two and the length stays 256.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write("XY");
    }

    // Save Elsewhere, into the name offered.
    alerts.answerWithTitle(HexEditorController::kChangedByAnotherProgramTag,
                           QStringLiteral("Save Elsewhere"));
    QSignalSpy finished(screen.get(), &HexEditorController::saveFinished);
    screen->saveAction();
    ASSERT_TRUE(zembo::test::waitFor([&] { return alerts.pendingCount() > 0; }));
    const QString offered = alerts.presented().last().textFields.value(0).text;
    EXPECT_EQ(offered, dir.filePath(QStringLiteral("doc (1).bin")));
    // Accepts the suggestion unchanged, by passing the offered text back as the answer.
    ASSERT_TRUE(alerts.respond(HexEditorController::kSaveElsewhereTag, 1, {offered}));
    ASSERT_TRUE(zembo::test::waitFor([&] { return finished.size() == 2; }));
    EXPECT_TRUE(finished.last().first().toBool());
    // What the editor showed: the edit over the bytes the file holds now.
    EXPECT_TRUE(sameAs(offered, QStringLiteral("b'\\x99XY' + bytes(range(2, 256))")));
    // The first file keeps what the other program wrote; the edit has gone into the new file and
    // nowhere else.
    EXPECT_TRUE(sameAs(path, QStringLiteral("b'XY' + bytes(range(2, 256))")));
    EXPECT_EQ(screen->filePath(), offered);
    EXPECT_EQ(screen->title(), QStringLiteral("doc (1).bin"));

    // Reload reads the changed file again without the edits.
    select(*screen, 0, 1);
    // Deletes the 99 at the start, so that there is an unsaved edit for the reload to throw away.
    screen->fileController()->deleteSelection();
    // The screen now works on the offered file, so that is the one to change.
    append(offered, "Z");
    alerts.answerWithTitle(HexEditorController::kChangedByAnotherProgramTag, QStringLiteral("Reload"));
    // Reload counts as a save that did not happen, hence false; the fresh reading follows once the
    // question is answered.
    EXPECT_FALSE(save(*screen));
    ASSERT_TRUE(zembo::test::waitFor([&] { return !screen->hasUnsavedChanges(); }));
    // The deleted 99 is back at the front, so the reload took the file's bytes and not the edited
    // document. The length of 258 is 257 plus the appended Z.
    EXPECT_EQ(screen->fileController()->dataForRange(BLRange{0, 3}), QByteArray("\x99XY"));
    EXPECT_EQ(screen->fileController()->contentsLength(), 258u);
    EXPECT_FALSE(screen->fileController()->undoManager()->canUndo());
}

TEST_F(HexEditorControllerTest, ReadErrorIsReportedOnceAndStopsEditing)
{
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256)) * 64"));
    auto screen = open(path);
    ASSERT_TRUE(screen);
    QSignalSpy failed(screen.get(), &HexEditorController::readFailed);
    // Cuts the file to nothing under the open screen, which still counts on 16384 bytes, so its
    // next reads from the file come back short.
    ASSERT_EQ(zembo::test::runTool("truncate", {"-s", "0", path}), 0);
    screen->fileController()->scrollToLine(500);
    // grab() draws at once, so the missing bytes are asked for here and not at some later repaint.
    // The second drawing meets the same failure and must not report it again.
    hexView(*screen)->grab();
    hexView(*screen)->grab();
    ASSERT_TRUE(failed.size() > 0 || failed.wait(zembo::test::kGuardMs));
    // Gives a second report the chance to arrive before the signals are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(errorMessages(alerts).size(), 1);
    EXPECT_FALSE(screen->fileController()->editable());
    EXPECT_FALSE(screen->canSave());
    EXPECT_FALSE(screen->saveButton()->isEnabled());
}

// ---------------------------------------------------------------- opening

TEST_F(HexEditorControllerTest, OnlyRegularFilesOpenAndNothingBlocks)
{
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // A pipe that nobody writes to: an ordinary open for reading would wait on it without end.
    // /dev/zero in the list below is the other trap, since reading it never reaches an end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("link"));
    const QString target = makeFile(QStringLiteral("target.bin"), QStringLiteral("b'abc'"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    struct Case
    {
        QString path;
        bool opens;
    };
    for (const Case &c :
         {Case{fifo, false}, Case{dir.path(), false}, Case{QStringLiteral("/dev/zero"), false},
          Case{dir.filePath(QStringLiteral("missing")), false}, Case{link, true}}) {
        SCOPED_TRACE(c.path.toStdString());
        // A read that waits for a writer or never ends would keep open() from returning.
        auto screen = open(c.path);
        EXPECT_EQ(bool(screen), c.opens);
        if (c.path == fifo) {
            // Nor does anything wait on the pipe in the background: it has no reader.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            // Saved at once, because the checks that follow may change errno.
            const int error = errno;
            EXPECT_EQ(writer, -1);
            // Opening a pipe for writing without waiting fails with ENXIO exactly when no one has
            // it open for reading. Success would reveal a reader left behind by the attempt to
            // open it.
            EXPECT_EQ(error, ENXIO);
            if (writer >= 0)
                ::close(writer);
        }
        if (!c.opens) {
            // One error for each refused path, with the path in it, and then dismissed so that it
            // does not reach the next case.
            ASSERT_EQ(errorMessages(alerts).size(), 1);
            EXPECT_TRUE(errorMessages(alerts).first().contains(c.path));
            alerts.respond(HexEditorController::kErrorTag, 0);
        } else {
            // A link opens its target, titled with the name the user chose.
            EXPECT_EQ(screen->title(), QStringLiteral("link"));
            EXPECT_EQ(screen->fileController()->dataForRange(BLRange{0, 3}), QByteArray("abc"));
        }
        QCoreApplication::processEvents();
        // Moves the mark behind this case's alerts, so that the next one starts counting from
        // zero.
        setMark();
    }
}

// ---------------------------------------------------------------- assembly and bars

TEST_F(HexEditorControllerTest, AssemblyFollowsThePreferences)
{
    const QString path = makeFile(QStringLiteral("sample.xyz"), QStringLiteral("bytes(range(256)) * 4"));
    struct Prefs
    {
        bool hexNumbers, hide, overwrite;
    };
    for (const Prefs p : {Prefs{false, false, false}, Prefs{true, false, true}, Prefs{false, true, false},
                          Prefs{true, true, true}}) {
        SCOPED_TRACE(::testing::Message() << p.hexNumbers << p.hide << p.overwrite);
        zembo::Preferences &prefs = zembo::Preferences::shared();
        prefs.setHexEditorHexLineNumbers(p.hexNumbers);
        prefs.setHexEditorHideLineNumbers(p.hide);
        prefs.setHexEditorOverwriteMode(p.overwrite);
        auto screen = open(path);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->title(), QStringLiteral("sample.xyz"));
        const QList<zembo::BarItem *> items = screen->barItems();
        // Six buttons at the even places with five flexible spaces between them. The tests below
        // rely on these places: 4 for the line numbers, 6 for the mode, 8 for full screen.
        ASSERT_EQ(items.size(), 11);
        EXPECT_EQ(items[0], screen->searchItem());
        EXPECT_EQ(items[2], screen->gotoItem());
        // The button shown is the one for the state not in force: with the numbers hidden it
        // offers the three columns, and in overwrite mode the next one offers insertion.
        EXPECT_EQ(items[4], p.hide ? screen->threeColumnItem() : screen->twoColumnItem());
        EXPECT_EQ(items[6], p.overwrite ? screen->insertItem() : screen->replaceItem());
        EXPECT_EQ(items[8], screen->hideItem());
        EXPECT_EQ(items[10], screen->bookmarksItem());
        EXPECT_FALSE(screen->bookmarksItem()->isEnabled());
        for (int i : {1, 3, 5, 7, 9})
            EXPECT_EQ(items[i]->kind(), zembo::BarItem::FlexibleSpace);
        EXPECT_EQ(screen->toolbar()->items(), items);
        EXPECT_EQ(screen->fileController()->inOverwriteMode(), p.overwrite);
        EXPECT_EQ(screen->lineRep()->lineNumberFormat(),
                  p.hexNumbers ? BLLineNumberFormatHexadecimal : BLLineNumberFormatDecimal);
        // The gutter is always built; hidden, it takes no width and shows again on a tap.
        ASSERT_TRUE(gutter(*screen));
        EXPECT_EQ(screen->lineNumbersHidden(), p.hide);
        EXPECT_EQ(gutter(*screen)->width() == 0, p.hide);
        // Remembered before the gutter is switched, to compare with the width that the columns
        // have afterwards.
        const std::uint32_t bytesPerLine = screen->fileController()->bytesPerLine();
        if (p.hide) {
            screen->threeColumnItem()->trigger();
            // The gutter takes its width at once and fades in over 0.2 s.
            EXPECT_GT(gutter(*screen)->width(), 0);
            EXPECT_FALSE(screen->lineNumbersHidden());
            EXPECT_TRUE(screen->isAnimating());
            EXPECT_LT(BLRepresenterWidget::widgetOf(screen->lineRep())->alpha(), 1);
            ASSERT_TRUE(zembo::test::waitFor([&] { return !screen->isAnimating(); }));
            EXPECT_EQ(BLRepresenterWidget::widgetOf(screen->lineRep())->alpha(), 1);
            EXPECT_EQ(screen->barItems()[4], screen->twoColumnItem());
            // The gutter takes room from the columns, so a line holds as many bytes as before or
            // fewer. Equality is allowed because a narrower view need not cost a whole column.
            EXPECT_LE(screen->fileController()->bytesPerLine(), bytesPerLine);
        } else {
            screen->twoColumnItem()->trigger();
            // It fades out over 0.2 s and then gives its width to the columns.
            EXPECT_TRUE(screen->lineNumbersHidden());
            EXPECT_TRUE(screen->isAnimating());
            // Still wide while it fades: hiding gives up the width at the end, whereas showing
            // claims it at the start.
            EXPECT_GT(gutter(*screen)->width(), 0);
            ASSERT_TRUE(zembo::test::waitFor([&] { return !screen->isAnimating(); }));
            EXPECT_EQ(BLRepresenterWidget::widgetOf(screen->lineRep())->alpha(), 0);
            EXPECT_EQ(gutter(*screen)->width(), 0);
            EXPECT_EQ(screen->barItems()[4], screen->threeColumnItem());
            EXPECT_GE(screen->fileController()->bytesPerLine(), bytesPerLine);
        }
        screen->doneAction();
        // What the screen showed at closing is stored.
        EXPECT_EQ(prefs.hexEditorHideLineNumbers(), !p.hide);
        EXPECT_EQ(prefs.hexEditorHexLineNumbers(), p.hexNumbers);
        EXPECT_EQ(prefs.hexEditorOverwriteMode(), p.overwrite);
    }
}

TEST_F(HexEditorControllerTest, FontSizeIsClampedAndStoredAfterAPinch)
{
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256))"));
    // Sizes are held between 7 and 20: a stored 0 opens as 7, 1000 opens as 20, and 15 is within
    // the limits and stays. Closing then stores the size shown, so a value out of range is
    // replaced.
    for (const auto &[stored, shown] : std::vector<std::pair<double, double>>{{0, 7}, {1000, 20}, {15, 15}}) {
        zembo::Preferences::shared().setHexEditorFontSize(float(stored));
        auto screen = open(path);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->fileController()->font().pointSizeF(), shown);
        EXPECT_GT(screen->fileController()->lineHeight(), 0);
        screen->doneAction();
        EXPECT_EQ(zembo::Preferences::shared().hexEditorFontSize(), shown);
    }
    // Opens at 15, the size that the last round of the loop has stored.
    auto screen = open(path);
    screen->fileController()->handlePinchGesture(0.5);
    // The size after the pinch is read back and not predicted; it has to differ from 15, and to be
    // the same in the preferences and in the next screen.
    const double pinched = screen->fileController()->font().pointSizeF();
    EXPECT_NE(pinched, 15);
    screen->doneAction();
    EXPECT_EQ(zembo::Preferences::shared().hexEditorFontSize(), pinched);
    auto again = open(path);
    EXPECT_EQ(again->fileController()->font().pointSizeF(), pinched);
}

TEST_F(HexEditorControllerTest, ModeAndBarsSlots)
{
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256))"));
    auto *screen = HexEditorController::create(path);
    ASSERT_TRUE(screen);
    // The screen is put under a navigation controller here, because full screen also hides the
    // navigation bar and that needs one to act on.
    zembo::NavigationController nav(screen);
    nav.resize(800, 600);
    nav.show();
    // Sets the mode and swaps the button at place 6, which now offers the way back. The next
    // trigger undoes both.
    screen->replaceItem()->trigger();
    EXPECT_TRUE(screen->fileController()->inOverwriteMode());
    EXPECT_EQ(screen->barItems()[6], screen->insertItem());
    screen->insertItem()->trigger();
    EXPECT_FALSE(screen->fileController()->inOverwriteMode());
    EXPECT_EQ(screen->barItems()[6], screen->replaceItem());
    // A mode whose old item is not in the list changes only the mode.
    screen->setInsertMode();
    EXPECT_EQ(screen->barItems()[6], screen->replaceItem());

    screen->hideItem()->trigger();
    EXPECT_TRUE(screen->isFullScreen());
    EXPECT_TRUE(nav.isNavigationBarHidden());
    EXPECT_TRUE(screen->prefersStatusBarHidden());
    EXPECT_EQ(screen->barItems()[8], screen->showItem());
    // QRect::bottom() is the last row inside the rectangle, so a bar that touches the lower edge
    // ends at the height minus 1.
    EXPECT_EQ(screen->toolbar()->geometry().bottom(), screen->height() - 1);
    screen->showItem()->trigger();
    EXPECT_FALSE(nav.isNavigationBarHidden());
    EXPECT_EQ(screen->barItems()[8], screen->hideItem());
}

TEST_F(HexEditorControllerTest, BarsSitAboveTheKeyboard)
{
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256))"));
    auto screen = open(path);
    ASSERT_TRUE(screen);
    // First the keyboard comes up and then it goes away, so the movement is tested in both
    // directions from the place the last one reached.
    for (const qreal keyboard : {300.0, 0.0}) {
        // The bar moves over 0.3 s, from where it was.
        const int before = screen->toolbar()->geometry().bottom();
        screen->setKeyboardHeight(keyboard);
        EXPECT_TRUE(screen->isAnimating());
        EXPECT_EQ(screen->toolbar()->geometry().bottom(), before);
        ASSERT_TRUE(zembo::test::waitFor([&] { return !screen->isAnimating(); }));
        // With a keyboard of 300 on a screen 600 high the bar's last row is 299, and one more
        // gives 300. At 0 the bar is back at the lower edge.
        EXPECT_EQ(screen->toolbar()->geometry().bottom() + 1, screen->height() - int(keyboard));
        EXPECT_EQ(screen->layoutRep()->layoutView()->frame().bottom(), screen->toolbar()->geometry().top());
    }
    screen->showSearchbar();
    // While the search bar is open it is the one that stands on the keyboard, and the content ends
    // at its upper edge.
    screen->setKeyboardHeight(250);
    ASSERT_TRUE(zembo::test::waitFor([&] { return !screen->isAnimating(); }));
    EXPECT_TRUE(screen->searchbar()->isVisible());
    EXPECT_FALSE(screen->toolbar()->isVisible());
    EXPECT_EQ(screen->searchbar()->geometry().bottom() + 1, screen->height() - 250);
    EXPECT_EQ(screen->layoutRep()->layoutView()->frame().bottom(), screen->searchbar()->geometry().top());
}

namespace {

// Every place a widget is moved to, in order.
class MoveRecorder : public QObject
{
public:
    explicit MoveRecorder(QWidget *widget) { widget->installEventFilter(this); }
    QList<int> ys;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt sends the event after the widget has moved, so y() is already the new place.
        if (event->type() == QEvent::Move)
            ys << static_cast<QWidget *>(watched)->y();
        // Lets the event go on to the widget; the recorder only looks.
        return false;
    }
};

} // namespace

// The search bar slides up over the toolbar in 0.2 s and the toolbar hides under it; closing,
// the toolbar slides up over the search bar in 0.3 s.
TEST_F(HexEditorControllerTest, SearchBarSlidesInOverTheToolbarAndTheToolbarSlidesBack)
{
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256))"));
    auto screen = open(path);
    ASSERT_TRUE(screen);
    struct Case
    {
        bool opening;
        int ms;
    };
    // Opening comes first, because closing needs the bar that this round leaves open.
    for (const Case c :
         {Case{true, HexEditorController::searchBarInMs}, Case{false, HexEditorController::searchBarOutMs}}) {
        SCOPED_TRACE(c.opening);
        // The bar that slides and the one it covers change roles between the two rounds. The casts
        // give both branches of the choice the common type QWidget *.
        QWidget *incoming = c.opening ? static_cast<QWidget *>(screen->searchbar()) : screen->toolbar();
        QWidget *outgoing = c.opening ? static_cast<QWidget *>(screen->toolbar()) : screen->searchbar();
        // Installed before the slide begins, so that the placing just below the edge is recorded
        // as well.
        MoveRecorder moves(incoming);
        QElapsedTimer clock;
        clock.start();
        if (c.opening)
            screen->showSearchbar();
        else
            screen->cancelSearchBarEditing();
        EXPECT_EQ(screen->isSearchActive(), c.opening);
        EXPECT_TRUE(screen->isAnimating());
        EXPECT_TRUE(incoming->isVisible());
        EXPECT_TRUE(outgoing->isVisible()) << "the other bar stays under it while it slides";
        ASSERT_TRUE(zembo::test::waitFor([&] { return !screen->isAnimating(); }));
        // Allows 20 ms for the coarseness of timers; a slide that ends earlier than that was not
        // run over its full time.
        EXPECT_GE(clock.elapsed(), c.ms - 20);
        EXPECT_FALSE(outgoing->isVisible());
        EXPECT_TRUE(incoming->isVisible());
        EXPECT_EQ(incoming->geometry().bottom(), screen->height() - 1);
        // Placed, then from just below its place upwards, never back down.
        const auto start = std::max_element(moves.ys.begin(), moves.ys.end());
        ASSERT_NE(start, moves.ys.end());
        EXPECT_EQ(*start, incoming->y() + incoming->height());
        const QList<int> slide(start, moves.ys.end());
        EXPECT_GE(slide.size(), 3) << "a slide, not a jump";
        EXPECT_EQ(slide.last(), incoming->y());
        // Read backwards the places must rise, which means that read forwards none is lower on the
        // screen than the one before, as in 600, 580, 556.
        EXPECT_TRUE(std::is_sorted(slide.rbegin(), slide.rend()));
    }
}

// ---------------------------------------------------------------- search and go-to

TEST_F(HexEditorControllerTest, HexScopeFiltersTheTextAndFindsNextUntilRed)
{
    // The 256 values twice over, so that the byte 41 occurs exactly twice, at 0x41 and at 0x141.
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256)) * 2"));
    auto screen = open(path);
    ASSERT_TRUE(screen);
    screen->showSearchbar();
    ASSERT_TRUE(screen->isSearchActive());
    chooseScope(*screen, 1);
    QSignalSpy found(screen.get(), &HexEditorController::searchFinished);
    // The letter g and the blank are filtered out while typing. Of the remaining 41A the last
    // digit is half a byte, so the search is for 41.
    QTest::keyClicks(screen->searchbar()->textField(), QStringLiteral("4g1 A"));
    EXPECT_EQ(screen->searchbar()->text(), QStringLiteral("41A"));
    // Keys can start more than one search, so the wait needs both a result and no search still
    // running.
    ASSERT_TRUE(zembo::test::waitFor([&] { return !screen->search()->isSearching() && found.size() > 0; }));
    EXPECT_TRUE(found.last().first().toBool());
    EXPECT_EQ(screen->fileController()->selectedContentsRanges(), std::vector<BLRange>({BLRange{0x41, 1}}));
    // Search goes on after the match, to the second one and then to none: the bar turns red.
    found.clear();
    QTest::keyClick(screen->searchbar()->textField(), Qt::Key_Return);
    ASSERT_TRUE(found.size() > 0 || found.wait(zembo::test::kGuardMs));
    // 0x100 further than the first match, which shows that Return goes on after it instead of
    // finding it again.
    EXPECT_EQ(screen->fileController()->selectedContentsRanges(), std::vector<BLRange>({BLRange{0x141, 1}}));
    EXPECT_FALSE(screen->isSearchBarRed());
    found.clear();
    QTest::keyClick(screen->searchbar()->textField(), Qt::Key_Return);
    ASSERT_TRUE(found.size() > 0 || found.wait(zembo::test::kGuardMs));
    // No third match exists and the search does not start over from the front by itself.
    EXPECT_FALSE(found.last().first().toBool());
    EXPECT_TRUE(screen->isSearchBarRed());
    EXPECT_EQ(screen->searchbar()->barTintColor(), QColor(Qt::red));
    // A scope switch empties the text and the next search starts at byte 0.
    chooseScope(*screen, 0);
    EXPECT_TRUE(screen->searchbar()->text().isEmpty());
    EXPECT_FALSE(screen->isSearchBarRed());
    EXPECT_EQ(screen->search()->previousIndex(), -1);
    found.clear();
    // In the text scope the letter A is the byte 0x41. It is found at the first place again,
    // although the last match was in the second half, because the switch forgot it.
    QTest::keyClicks(screen->searchbar()->textField(), QStringLiteral("A"));
    ASSERT_TRUE(found.size() > 0 || found.wait(zembo::test::kGuardMs));
    EXPECT_EQ(screen->fileController()->selectedContentsRanges(), std::vector<BLRange>({BLRange{0x41, 1}}));
    // Escape closes the bar and the toolbar comes back.
    QTest::keyClick(screen->searchbar()->textField(), Qt::Key_Escape);
    EXPECT_FALSE(screen->isSearchActive());
    EXPECT_TRUE(screen->toolbar()->isVisible());
}

// The window closed while the empty search field has the keyboard focus: the field's loss of
// focus during the teardown must not reach the search, which is already gone.
TEST_F(HexEditorControllerTest, ClosingWithTheSearchFieldFocusedDoesNotCrash)
{
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256))"));
    auto screen = open(path);
    ASSERT_TRUE(screen);
    screen->activateWindow();
    // Empty, the bar closes when the field loses its focus.
    screen->showSearchbar();
    // The crash needs the field to have the focus when the screen is destroyed, so the test waits
    // until it really has it.
    ASSERT_TRUE(zembo::test::waitFor([&] { return screen->searchbar()->textField()->hasFocus(); }));
    screen.reset();
    SUCCEED();
}

// The spinner in the search bar shows exactly while a search runs: until its result, and not
// after an edit that drops the running search.
TEST_F(HexEditorControllerTest, SearchSpinnerRunsWhileASearchRuns)
{
    const QString path = dir.filePath(QStringLiteral("large.bin"));
    // One GiB of zeros that takes next to no space on disk. The search for ff cannot match
    // anywhere and has to read all of it, which leaves time to look at the spinner.
    ASSERT_EQ(zembo::test::runTool("truncate", {"-s", "1G", path}), 0);
    auto screen = open(path);
    ASSERT_TRUE(screen);
    screen->showSearchbar();
    chooseScope(*screen, 1);
    zembo::ActivityIndicatorView *spinner = screen->searchSpinner();
    ASSERT_TRUE(spinner);
    EXPECT_FALSE(spinner->isVisible());
    QSignalSpy found(screen.get(), &HexEditorController::searchFinished);
    // The first f alone makes no byte to look for; the second completes the pattern and starts the
    // search.
    QTest::keyClicks(screen->searchbar()->textField(), QStringLiteral("ff"));
    ASSERT_TRUE(screen->search()->isSearching());
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(spinner->isAnimating());
    // The spinner lies wholly inside the text field, so it does not cover the other parts of the
    // bar.
    EXPECT_TRUE(screen->searchbar()->textField()->rect().contains(spinner->geometry()));
    ASSERT_TRUE(found.size() > 0 || found.wait(zembo::test::kGuardMs));
    EXPECT_FALSE(found.last().first().toBool());
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(spinner->isAnimating());

    // An edit while the next search runs ends it without a result.
    QTest::keyClick(screen->searchbar()->textField(), Qt::Key_Return);
    // Return with the same text starts the search once more, and the edit comes while it runs.
    ASSERT_TRUE(screen->search()->isSearching());
    EXPECT_TRUE(spinner->isAnimating());
    select(*screen, 0, 0);
    ASSERT_TRUE(
        screen->fileController()->insertDataReplacingPreviousBytesAllowUndoCoalescing({0x41}, 0, false));
    // Checked without running the event loop: the spinner has to stop with the edit itself, since
    // the dropped search will not report a result that could stop it.
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(spinner->isAnimating());
}

// The search bar and toolbar take the navigation bar's colour. The search bar's cancel button
// keeps its own colour under a light navigation bar, is black under a dark one and white on
// the red bar of a search without a match.
TEST_F(HexEditorControllerTest, BarsAndCancelButtonFollowTheNavigationBarAndTheRedBar)
{
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256))"));
    // The cancel button's own blue, expected wherever the bar is light or has no colour set.
    const QColor standard(0, 122, 255);
    const struct
    {
        std::optional<QColor> barTint;
        QColor cancel;
    } cases[] = {
        {std::nullopt, standard},
        {QColor(240, 240, 240), standard},
        {QColor(20, 30, 90), QColor(Qt::black)},
    };
    // Pixels of the button drawn exactly in a colour (the cores of its letters).
    const auto pixelsIn = [](QWidget *button, const QColor &color) {
        // A fixed pixel format makes pixel() comparable with rgb(), which is fully opaque. The
        // smoothed edges of the letters have mixed colours and are not counted.
        const QImage image = button->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixel(x, y) == color.rgb();
        return count;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.barTint ? c.barTint->name().toStdString() : std::string("no tint"));
        auto *screen = HexEditorController::create(path);
        ASSERT_TRUE(screen);
        // Pushed under a navigation bar that has its colour already, as the browser does.
        zembo::NavigationController nav;
        nav.navigationBar()->setBarTintColor(c.barTint);
        nav.resize(800, 600);
        nav.show();
        nav.pushScreen(screen, false);
        screen->showSearchbar();
        // Both bars take the navigation bar's colour.
        EXPECT_EQ(screen->searchbar()->barTintColor(), c.barTint);
        EXPECT_EQ(screen->findChild<zembo::Toolbar *>()->barTintColor(), c.barTint);
        QWidget *cancel = screen->searchbar()->cancelButton();
        ASSERT_TRUE(cancel->isVisible());
        EXPECT_GT(pixelsIn(cancel, c.cancel), 0);
        // Of the three possible letter colours the two not expected must be missing, so a button
        // drawn in two of them would fail.
        for (const QColor &other : {standard, QColor(Qt::black), QColor(Qt::white)}) {
            if (other != c.cancel) {
                EXPECT_EQ(pixelsIn(cancel, other), 0) << other.name().toStdString();
            }
        }

        QSignalSpy found(screen, &HexEditorController::searchFinished);
        // The file's values rise by one from byte to byte, so two equal neighbours do not occur
        // and zz has no match.
        QTest::keyClicks(screen->searchbar()->textField(), QStringLiteral("zz"));
        ASSERT_TRUE(found.size() > 0 || found.wait(zembo::test::kGuardMs));
        ASSERT_TRUE(screen->isSearchBarRed());
        EXPECT_GT(pixelsIn(cancel, QColor(Qt::white)), 0);
        EXPECT_EQ(pixelsIn(cancel, c.cancel), 0);
        // A new text resets the bar and the button.
        QTest::keyClick(screen->searchbar()->textField(), Qt::Key_Backspace);
        // The single z that remains is in the file, at 0x7A, so the search for it does not turn
        // the bar red again.
        EXPECT_FALSE(screen->isSearchBarRed());
        EXPECT_EQ(screen->searchbar()->barTintColor(), c.barTint);
        EXPECT_GT(pixelsIn(cancel, c.cancel), 0);
    }
}

TEST_F(HexEditorControllerTest, GotoPromptAnswers)
{
    const QString path = makeFile(QStringLiteral("doc.bin"), QStringLiteral("bytes(range(256)) * 40"));
    auto screen = open(path);
    ASSERT_TRUE(screen);
    // 256 bytes 40 times. The same number is 2800 in hexadecimal, as the last prompt of this test
    // says.
    const std::uint64_t length = 10240;
    struct Answer
    {
        QString text;
        std::optional<std::uint64_t> selected; // none: an error alert
        const char *error;
    };
    // The length itself is accepted, as the place behind the last byte, and one more is refused. A
    // text with a letter in it is refused as a whole, not read up to the letter.
    for (const Answer &a :
         {Answer{QStringLiteral("100"), 100, nullptr}, Answer{QStringLiteral(""), {}, "is not valid"},
          Answer{QString::number(length), length, nullptr},
          Answer{QString::number(length + 1), {}, "does not exist"},
          Answer{QStringLiteral("12x"), {}, "is not valid"}}) {
        SCOPED_TRACE(a.text.toStdString());
        setMark();
        // The same start for each answer, so that a refused one can be recognised by the caret
        // still being at 3.
        select(*screen, 3, 0);
        // The 1 is the button that confirms, and the list holds the text for the prompt's field.
        alerts.answer(HexEditorController::kGotoTag, 1, {a.text});
        QSignalSpy answered(&alerts, &ScriptedAlertPresenter::alertAnswered);
        screen->gotoByteIndex();
        ASSERT_TRUE(answered.wait(zembo::test::kGuardMs));
        // An answer that is refused brings up an error alert; this lets it be presented before the
        // alerts are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(firstSinceMark().message,
                  QStringLiteral("Enter the decimal byte index to display (0-%1).").arg(length));
        // The decimal prompt asks the on-screen keyboard for digits only. This is a hint: 12x can
        // still arrive, as the last case shows.
        EXPECT_EQ(firstSinceMark().textFields.value(0).inputMethodHints, Qt::ImhDigitsOnly);
        if (a.selected) {
            EXPECT_EQ(screen->fileController()->selectedContentsRanges(),
                      std::vector<BLRange>({BLRange{*a.selected, 0}}));
            EXPECT_TRUE(errorMessages(alerts).isEmpty());
        } else {
            ASSERT_EQ(errorMessages(alerts).size(), 1);
            EXPECT_TRUE(errorMessages(alerts).first().contains(QString::fromLatin1(a.error)));
            EXPECT_EQ(screen->fileController()->selectedContentsRanges(),
                      std::vector<BLRange>({BLRange{3, 0}}));
            alerts.respond(HexEditorController::kErrorTag, 0);
        }
    }
    // In the hexadecimal base, after a tap on the gutter, the empty text is byte 0.
    screen->lineRep()->cycleLineNumberFormat();
    setMark();
    select(*screen, 3, 0);
    alerts.answer(HexEditorController::kGotoTag, 1, {QString()});
    QSignalSpy answered(&alerts, &ScriptedAlertPresenter::alertAnswered);
    screen->gotoByteIndex();
    ASSERT_TRUE(answered.wait(zembo::test::kGuardMs));
    EXPECT_EQ(firstSinceMark().message,
              QStringLiteral("Enter the hexadecimal byte index to display (0-2800)."));
    // The caret has moved from 3 to 0, whereas in the decimal base the same answer was refused and
    // moved nothing.
    EXPECT_EQ(screen->fileController()->selectedContentsRanges(), std::vector<BLRange>({BLRange{0, 0}}));
}

} // namespace
