// The toolbar's send item: the program's own transfer at once, or the sheet (tag 7) when
// an outside sender is installed.
#include "app/browser/FileBrowserView.h"
#include "app/browser/OutsideFileSender.h"
#include "app/window/FileViewController.h"
#include "core/local/FileHandlerLocal.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

// Takes the place of an installed sender: it reports itself available and only notes the paths.
// Single and multiple sends go into the same list, so a test uses one object for each role to tell
// them apart.
class RecordingSender : public OutsideFileSender
{
public:
    QStringList sent;
    bool isAvailable() const override { return true; }
    void sendFile(const QString &path) override { sent << path; }
    void sendFiles(const QStringList &paths) override { sent << paths; }
};

// A controller showing a folder with a.txt, b.txt and the subfolder sub, with a pasteboard and
// scripted alerts in place of real ones. The lambdas given to the controller capture this, so the
// object must stay where it was built.
struct TransferActionWindow
{
    test::ScratchHome home;
    MemoryPasteboard pasteboard;
    ScriptedAlertPresenter alerts;
    SavedTabs saved;
    QString folder;
    int pickerShown = 0;
    std::unique_ptr<FileViewController> controller;

    TransferActionWindow()
    {
        Pasteboard::setGeneral(&pasteboard);
        FileHandlerLocal::registerForFileURLs();
        folder = home.path() + "/work";
        QDir().mkpath(folder + "/sub");
        for (const char *name : {"a.txt", "b.txt"}) {
            QFile f(folder + "/" + name);
            f.open(QIODevice::WriteOnly);
        }
        saved = SavedTabs{{QUrl::fromLocalFile(folder + "/").toString()}, 0, true};
        FileViewController::SavedTabStore store{[this] { return saved; },
                                                [this](const SavedTabs &s) { saved = s; }};
        FileViewController::Services services;
        // Counts the requests for the program's own transfer instead of opening a picker.
        services.showTransferPicker = [this](FileViewController *) { ++pickerShown; };
        controller = std::make_unique<FileViewController>(store, services);
        controller->resize(800, 600);
        controller->show();
        // EXPECT, since an ASSERT cannot return from a constructor.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, test::kGuardMs));
    }
    ~TransferActionWindow()
    {
        // The controller goes first, while the pasteboard and the saved tabs it was given still
        // exist. Only then are the global pointers cleared.
        controller.reset();
        OutsideFileSender::setSenders(nullptr, nullptr);
        Pasteboard::setGeneral(nullptr);
    }
    FileBrowserView *tab() const { return controller->browserView(); }
    // Adds to the current selection and does not clear it, so a test that selects twice calls
    // deselectAll() in between. Each name must be in the listing, because the looked-up index path
    // is dereferenced unchecked; that is why the listing has to finish first.
    void select(const QStringList &names)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab()->isUpdating(); }, test::kGuardMs));
        controller->setEditing(true, false);
        for (const QString &name : names)
            tab()->setSelectionAtIndexPath(true, *tab()->fileHandler()->indexPathForFileName(name));
        controller->updateToolbar();
    }
};

} // namespace

TEST(TransferAction, WithoutOutsideSendersTheOwnTransferStartsAtOnce)
{
    TransferActionWindow w;
    w.select({"a.txt"});
    // The signal is emitted directly below and so bypasses the button; whether the item is enabled
    // has to be checked separately.
    ASSERT_TRUE(w.controller->bluetoothItem()->isEnabled());
    emit w.controller->bluetoothItem()->triggered();
    EXPECT_EQ(w.pickerShown, 1);
    EXPECT_TRUE(w.alerts.presented().isEmpty()) << "no sheet without an outside sender";
}

TEST(TransferAction, SheetOffersTheInstalledSendersAndSendsFilesOnly)
{
    TransferActionWindow w;
    RecordingSender single, multiple;
    // The first argument is the one-file sender, the second the one for several files.
    OutsideFileSender::setSenders(&single, &multiple);
    w.select({"a.txt"});
    // The answer is set before the trigger, so it is ready when the sheet with tag 7 is presented.
    w.alerts.answerWithTitle(7, QStringLiteral("via Celeste"));
    emit w.controller->bluetoothItem()->triggered();
    ASSERT_FALSE(w.alerts.presented().isEmpty());
    EXPECT_EQ(w.alerts.presented().last().buttonTitles(),
              (QStringList{"via Zembo", "via Celeste", "via AirBlue Sharing", "Cancel"}));
    // The sheet is checked straight after the trigger, but the sending is waited for with events
    // running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !single.sent.isEmpty(); }, test::kGuardMs));
    EXPECT_EQ(single.sent, QStringList{w.folder + "/a.txt"});

    // Several files, a folder among them: the one-file sender is not offered; the folder is
    // not sent.
    w.tab()->deselectAll();
    w.select({"a.txt", "b.txt", "sub"});
    w.alerts.answerWithTitle(7, QStringLiteral("via AirBlue Sharing"));
    emit w.controller->bluetoothItem()->triggered();
    EXPECT_EQ(w.alerts.presented().last().buttonTitles(),
              (QStringList{"via Zembo", "via AirBlue Sharing", "Cancel"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !multiple.sent.isEmpty(); }, test::kGuardMs));
    // Three names were selected and two paths arrive, in the order of the listing, with sub left
    // out.
    EXPECT_EQ(multiple.sent, (QStringList{w.folder + "/a.txt", w.folder + "/b.txt"}));
}
