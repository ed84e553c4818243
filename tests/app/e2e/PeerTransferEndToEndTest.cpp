// Sending a file between two running programs, each on its own X server with its own home,
// found through a real avahi-daemon (in a network namespace of the test's own): A selects
// the file with a long press, taps Send and the row of B in the device list; B's user taps
// OK in the request alert; the file lands in B's Documents equal to A's (cmp) and B's tab
// shows it.
#include "EndToEndFiles.h"
#include "OffscreenReplica.h"
#include "ProgramUnderX.h"

#include "app/AppServices.h"
#include "app/browser/FileBrowserView.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/FileHandler.h"
#include "core/store/StoreServices.h"
#include "peers/AvahiPeer.h"
#include "platform/foundation/StringTable.h"
#include "platform/net/PeerSession.h"
#include "platform/net/ScriptedServiceDiscovery.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/TableView.h"
#include "sharing/ui/PeerPicker.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSysInfo>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;
using zembo::test::kPhoneWindow;
using zembo::test::requireTool;

namespace {

// Before any thread: the program's system bus and daemon folders are its own, and so are
// those of the programs it starts.
[[maybe_unused]] const bool isolated = test::AvahiPeer::isolateProcess();

const QString kType = QLatin1String(PeerSession::serviceType);

// Where a button of an alert over the phone window is: the alert is drawn here over a window
// of the same size.
QPoint alertButton(const AlertRequest &request, int index)
{
    return test::alertButtonOver(request, index, kPhoneWindow);
}

// The receiving sessions avahi-browse sees now, by name.
QStringList announcedNames(const test::AvahiPeer &avahi)
{
    QStringList names;
    for (const test::AvahiPeer::Resolved &r : avahi.browse(kType))
        names << r.name;
    names.sort();
    return names;
}

} // namespace

TEST(PeerTransferEndToEnd, FileSentToASecondProgramArrivesWholeAfterItsUserTapsOK)
{
    for (const char *tool : {"Xvfb", "xdotool", "import", "plistutil", "cmp"})
        if (!requireTool(QLatin1String(tool)))
            return;
    test::AvahiPeer avahi;
    if (!avahi.start()) {
        if (test::inCI())
            FAIL() << "avahi peer: " << avahi.error().toStdString();
        GTEST_SKIP() << "avahi peer missing: " << avahi.error().toStdString();
    }

    // A: its Documents with the file to send.
    test::ScratchHome homeA;
    const QString folderA = homeA.path() + "/Documents";
    ASSERT_TRUE(QDir().mkpath(folderA));
    const QString sent = folderA + "/payload.bin";
    ASSERT_TRUE(test::randomFile(sent));
    {
        QFile other(folderA + "/notes.txt");
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("not sent\n");
    }
    ASSERT_TRUE(test::writePreferences({folderA}, {}));
    test::ProgramUnderX programA;
    ASSERT_TRUE(programA.hasServer());
    ASSERT_TRUE(programA.start({"--idiom=phone"})) << programA.log().toStdString();
    // Its receiving session is announced under the host name.
    ASSERT_TRUE(test::eventually([&] { return announcedNames(avahi).size() == 1; }))
        << programA.log().toStdString();
    const QStringList namesA = announcedNames(avahi);

    // B: another home, an empty Documents.
    test::ScratchHome homeB;
    const QString folderB = homeB.path() + "/Documents";
    ASSERT_TRUE(QDir().mkpath(folderB));
    ASSERT_TRUE(test::writePreferences({folderB}, {}));
    test::ProgramUnderX programB;
    ASSERT_TRUE(programB.hasServer());
    ASSERT_TRUE(programB.start({"--idiom=phone"})) << programB.log().toStdString();
    // A second program on the same host is announced under a name of its own.
    ASSERT_TRUE(test::eventually([&] { return announcedNames(avahi).size() == 2; }))
        << "B not announced: " << programB.log().toStdString();
    QStringList namesB = announcedNames(avahi);
    namesB.removeOne(namesA.first());
    ASSERT_EQ(namesB.size(), 1);
    const QString nameB = namesB.first();
    EXPECT_NE(nameB, namesA.first());

    // A's window rebuilt here, its device list fed by a scripted discovery with B's name (and
    // its own receiving session announced nowhere).
    AppServices::install();
    FileHandlerLocal::registerForFileURLs();
    ScriptedServiceDiscovery discovery;
    ServiceDiscovery *installed = ServiceDiscovery::setShared(&discovery);
    Idiom::setCurrent(Idiom::Phone);
    test::OffscreenReplica replicaA({folderA}, kPhoneWindow);
    FileViewController *controller = replicaA.controller();
    const QRect toolbar(0, kPhoneWindow.height() - 44, kPhoneWindow.width(), 44);
    ASSERT_TRUE(test::screenShows(programA, replicaA.picture(), replicaA.rowRect(0, "payload.bin"),
                                  QStringLiteral("transfer-") + "A-listing"))
        << programA.log().toStdString();

    // A: long press on the row, Select.
    const int windowsA = programA.visibleWindows();
    const QPoint row = replicaA.rowCenter(0, "payload.bin");
    programA.longPress(row);
    ASSERT_TRUE(programA.waitForWindows(windowsA + 1)) << programA.log().toStdString();
    programA.tap(replicaA.menuEntry(0, row, "Select"));
    ASSERT_TRUE(programA.waitForWindows(windowsA));
    controller->setEditing(true, false);
    const std::optional<IndexPath> path = replicaA.tab(0)->fileHandler()->indexPathForFileName("payload.bin");
    ASSERT_TRUE(path);
    replicaA.tab(0)->setSelectionAtIndexPath(true, *path);
    controller->updateToolbar();
    ASSERT_TRUE(controller->bluetoothItem()->isEnabled());
    ASSERT_TRUE(
        test::screenShows(programA, replicaA.picture(), toolbar, QStringLiteral("transfer-") + "A-selected"))
        << programA.log().toStdString();

    // Send: the device list shows B alone (A's own session is left out).
    programA.tap(replicaA.toolbarItem("Send"));
    emit controller->bluetoothItem()->triggered();
    PeerPicker *picker = controller->peerPicker();
    ASSERT_TRUE(picker);
    discovery.announce(kType, nameB);
    ASSERT_TRUE(test::eventually([&] { return discovery.resolvingNames().contains(nameB); }));
    discovery.answerResolve(nameB, {"localhost.", 1, {{"session", "eu.brumvek.zembo"}, {"id", "b"}}});
    ASSERT_TRUE(test::eventually([&] { return picker->peerNames() == QStringList{nameB}; }));
    replicaA.waitUntilStill();
    TableView *table = picker->tableView();
    const QRectF r = table->rectForRowAtIndexPath({0, 0}).translated(0, -table->contentOffset());
    const QRect rowB(table->viewport()->mapTo(replicaA.window(), r.topLeft().toPoint()), r.size().toSize());
    ASSERT_TRUE(
        test::screenShows(programA, replicaA.picture(), rowB, QStringLiteral("transfer-") + "A-devices"))
        << programA.log().toStdString();
    const int windowsB = programB.visibleWindows();
    programA.tap(rowB.center());

    // B: the request alert names A's device; OK.
    ASSERT_TRUE(programB.waitForWindows(windowsB + 1, test::kGuardMs))
        << programA.log().toStdString() << programB.log().toStdString();
    AlertRequest request;
    request.title = localizedString("Transfer Request");
    request.message = localizedString("'%1' wants to send you some files.").arg(QSysInfo::machineHostName());
    request.cancelButtonTitle = localizedString("Cancel");
    request.otherButtonTitles = {localizedString("OK")};
    EXPECT_FALSE(QFile::exists(folderB + "/payload.bin"));
    programB.tap(alertButton(request, 1));

    // The file arrives whole under its name, no part file left; B's tab shows it.
    const QString received = folderB + "/payload.bin";
    ASSERT_TRUE(test::eventually(
        [&] {
            return QFileInfo(received).size() == QFileInfo(sent).size() &&
                   !QFile::exists(folderB + "/payload.bin_part");
        },
        60000))
        << programA.log().toStdString() << programB.log().toStdString();
    EXPECT_TRUE(test::sameContent(sent, received));
    EXPECT_EQ(QDir(folderB).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"payload.bin"});
    {
        test::OffscreenReplica replicaB({folderB}, kPhoneWindow);
        EXPECT_TRUE(test::screenShows(programB, replicaB.picture(), replicaB.rowRect(0, "payload.bin"),
                                      QStringLiteral("transfer-") + "B-received"))
            << programB.log().toStdString();
    }

    programA.stop();
    programB.stop();
    ServiceDiscovery::setShared(installed == &discovery ? nullptr : installed);
    StoreServices::shared() = StoreServices{};
}
