// Sending files to a nearby Zembo: two main windows in one process, each with its receiving
// session, found through scripted discovery and connected over 127.0.0.1. A raw session in
// the test plays a hostile sender.
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "core/local/FileHandlerLocal.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/PlistDictionary.h"
#include "platform/foundation/PlistValue.h"
#include "platform/net/DNSSDServiceDiscovery.h"
#include "platform/net/PeerSession.h"
#include "platform/net/ScriptedServiceDiscovery.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WaitFor.h"
#include "sharing/PeerTransferMessages.h"
#include "sharing/ui/PeerPicker.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <list>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using zembo::test::waitFor;

namespace {

// The discovery type both windows publish under; the tests announce devices under the same type,
// so a picker that searched for another one would list nothing.
const QString kType = QStringLiteral("_zembo-xfer._tcp");

// Fills the file with random bytes, so a chunk that is lost, repeated or misplaced shows up in
// cmp, which a file of zeros would hide. An existing file is truncated. Size 0 skips the loop and
// leaves an empty file. False means the file could not be opened or a write came up short.
bool writeFile(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, '\0');
    while (size > 0) {
        // The block is filled anew on every round, so a large file does not repeat itself from one
        // MiB to the next. The block size is a multiple of 4, so the last 4-byte store ends
        // exactly at its end.
        for (qsizetype i = 0; i < block.size(); i += 4)
            *reinterpret_cast<quint32 *>(block.data() + i) = QRandomGenerator::global()->generate();
        // The last round writes only the rest: 50,000,000 bytes are 47 full blocks of 1,048,576
        // and then 716,928.
        const qint64 n = std::min<qint64>(size, block.size());
        if (f.write(block.constData(), n) != n)
            return false;
        size -= n;
    }
    return true;
}

// The received file holds the sent one's bytes (cmp).
bool receivedIntact(const QString &sent, const QString &received)
{
    return test::runTool("cmp", {"-s", sent, received}) == 0;
}

// A "Vm..." figure of this process from /proc/self/status, in KiB (-1 when missing).
qint64 procStatusKiB(const char *field)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // With the colon in the key only the whole field name matches. A line such as "VmRSS:   81234
    // kB" loses its key, is trimmed and split at the space, and gives 81234.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Lists hidden and system entries too, so a leftover dot file or dangling link also fails a
// comparison. Sorting by name makes the result comparable with a fixed list.
QStringList entriesOf(const QString &folder)
{
    QDir d(folder);
    return d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A main window with one tab on the given folder, its saved tabs kept in memory. The store's
// callbacks capture this object, so it must stay at its address, and saved is declared before the
// controller so that it outlives it.
struct PeerWindow
{
    SavedTabs saved;
    std::unique_ptr<FileViewController> controller;

    explicit PeerWindow(const QString &folder)
    {
        saved = SavedTabs{{QUrl::fromLocalFile(folder + "/").toString()}, 0, true};
        FileViewController::SavedTabStore store{[this] { return saved; },
                                                [this](const SavedTabs &s) { saved = s; }};
        FileViewController::Services services;
        // The send item reaches the picker through this service, which is what lets openPicker
        // start by triggering the toolbar item.
        services.showTransferPicker = [](FileViewController *w) { w->presentTransferPicker(); };
        controller = std::make_unique<FileViewController>(store, services);
        controller->resize(800, 600);
        controller->show();
        EXPECT_TRUE(waitFor([&] { return !controller->glassPane(); }));
    }
    FileBrowserView *tab() const { return controller->browserView(); }
    // Puts the tab in editing mode and selects the named entries. A failed ASSERT leaves only this
    // function, so the calling test runs on with the failure recorded.
    void select(const QStringList &names)
    {
        // The first wait lets a load already under way finish. The refresh then picks up files
        // written after the window opened, and the second wait keeps the name lookup below from
        // running on a listing that is still changing.
        ASSERT_TRUE(waitFor([&] { return !tab()->isUpdating(); }));
        tab()->updateContents();
        ASSERT_TRUE(waitFor([&] { return !tab()->isUpdating(); }));
        controller->setEditing(true, false);
        for (const QString &name : names) {
            const auto path = tab()->fileHandler()->indexPathForFileName(name);
            ASSERT_TRUE(path) << name.toStdString();
            tab()->setSelectionAtIndexPath(true, *path);
        }
        // The send item's state depends on the selection, and openPicker expects it to be enabled.
        controller->updateToolbar();
    }
    QString instanceID() const { return controller->receiveSession()->instanceID(); }
    quint16 port() const { return controller->receiveSession()->port(); }
};

// Two windows: A sends from its folder, B receives into its own.
struct Pair : ::testing::Test
{
    // The pasteboard, alerts and discovery are declared before the windows that use them, so they
    // are destroyed after them. Both windows share them: alerts raised by A and by B end up in the
    // same list.
    test::ScratchHome home;
    MemoryPasteboard pasteboard;
    ScriptedAlertPresenter alerts;
    ScriptedServiceDiscovery discovery;
    QString from, to;
    std::unique_ptr<PeerWindow> a, b;

    // The shared objects and the receive path must be in place before the windows are built,
    // because the windows announce their receiving sessions without any further call. The receive
    // folder itself is not created here; tests that put something in it beforehand create it.
    void SetUp() override
    {
        Pasteboard::setGeneral(&pasteboard);
        ServiceDiscovery::setShared(&discovery);
        FileHandlerLocal::registerForFileURLs();
        from = home.path() + "/A";
        to = home.path() + "/B/Received";
        ASSERT_TRUE(QDir().mkpath(from + "/folder"));
        Preferences::shared().setBluetoothReceivePath(to);
        a = std::make_unique<PeerWindow>(from);
        // B opens on the home folder rather than the receive folder, so that its tab moving there
        // after a transfer can be observed.
        b = std::make_unique<PeerWindow>(home.path());
    }
    // The windows go first, while the discovery and pasteboard they use are still installed. The
    // globals are then cleared because they point at members of this fixture.
    void TearDown() override
    {
        a.reset();
        b.reset();
        ServiceDiscovery::setShared(nullptr);
        Pasteboard::setGeneral(nullptr);
    }
    // A's send item opens the picker, which lists B (and leaves A's own announcement out).
    PeerPicker *openPicker()
    {
        EXPECT_TRUE(a->controller->bluetoothItem()->isEnabled());
        emit a->controller->bluetoothItem()->triggered();
        PeerPicker *picker = a->controller->peerPicker();
        EXPECT_TRUE(picker);
        if (!picker)
            return nullptr;
        EXPECT_FALSE(a->controller->receiveSession()->isAvailable()) << "no receiving while sending";
        discovery.announce(kType, "A's device", 1, true);
        discovery.announce(kType, "B's device");
        // A resolve can be answered only once the picker has asked for it, so both names must be
        // pending before the two answers below.
        EXPECT_TRUE(waitFor([&] { return discovery.resolvingNames().size() == 2; }));
        // This record carries A's own instance id and the next one B's, so the list must end up
        // with B alone. Port 1 is never connected to, as A's row does not appear.
        discovery.answerResolve(
            "A's device",
            {"127.0.0.1.", 1, {{"session", "eu.brumvek.zembo"}, {"id", a->instanceID().toUtf8()}}});
        discovery.answerResolve(
            "B's device",
            {"127.0.0.1.", b->port(), {{"session", "eu.brumvek.zembo"}, {"id", b->instanceID().toUtf8()}}});
        EXPECT_TRUE(waitFor([&] { return picker->peerNames() == QStringList{"B's device"}; }));
        return picker;
    }
    // Sends the names selected in A to B, B's user answering OK; true when A's send ended.
    bool send(const QStringList &names)
    {
        a->select(names);
        PeerPicker *picker = openPicker();
        if (!picker)
            return false;
        // The answer is queued before the peer is chosen, so B's question is accepted as soon as
        // it is raised. Button 1 accepts and button 0 refuses.
        alerts.answer(FileViewController::kTransferRequestTag, 1);
        EXPECT_TRUE(picker->selectPeerNamed("B's device"));
        EXPECT_EQ(picker->statusText(), "Waiting for 'B's device'…");
        // The first wait sees the accepted request: a transmit session exists and the picker has
        // gone. Without it the second wait would succeed at once, before anything was sent. True
        // says that the session ended, not that the files arrived, so callers check the folder
        // themselves.
        return waitFor([&] { return a->controller->transmitSession() && !a->controller->peerPicker(); }) &&
               waitFor([&] { return !a->controller->transmitSession(); });
    }
};

} // namespace

TEST_F(Pair, SelectedFilesArriveWholeUnderFreeNamesAndTheSendItemComesBack)
{
    // A file without any content must still be created on the receiving side.
    ASSERT_TRUE(writeFile(from + "/empty.txt", 0));
    ASSERT_TRUE(writeFile(from + "/exact.bin", 5000));
    ASSERT_TRUE(writeFile(from + "/big.bin", 50 * 1000 * 1000));
    ASSERT_TRUE(QDir().mkpath(to));
    ASSERT_TRUE(writeFile(to + "/exact.bin", 3)); // taken: the copy gets the next free name
    // Both receiving sessions are announced with their instance ids.
    ASSERT_EQ(discovery.publications().size(), 2);
    for (const auto &p : discovery.publications()) {
        EXPECT_EQ(p.type, kType);
        EXPECT_TRUE(p.name.isEmpty()) << "the host name is used";
        EXPECT_TRUE(p.txt.contains({"session", "eu.brumvek.zembo"}));
        EXPECT_TRUE(p.txt.contains({"v", "1"}));
    }

    ASSERT_TRUE(send({"empty.txt", "folder", "exact.bin", "big.bin"}));
    // Four entries were selected, but B's user is asked once for the whole batch.
    EXPECT_EQ(alerts.presentedTags(), QList<int>{FileViewController::kTransferRequestTag});
    // Both windows run on the same host, so the sender's name in the question is this machine's
    // own.
    EXPECT_EQ(alerts.presented().first().message,
              QString("'%1' wants to send you some files.").arg(QSysInfo::machineHostName()));
    // The number goes before the suffix, and the space in "exact (1).bin" sorts before the dot in
    // "exact.bin".
    EXPECT_EQ(entriesOf(to), (QStringList{"big.bin", "empty.txt", "exact (1).bin", "exact.bin"}))
        << "the folder is not sent, no part file is left";
    EXPECT_TRUE(receivedIntact(from + "/big.bin", to + "/big.bin"));
    EXPECT_TRUE(receivedIntact(from + "/exact.bin", to + "/exact (1).bin"));
    EXPECT_EQ(QFileInfo(to + "/empty.txt").size(), 0);
    // The file that held the name first keeps its 3 bytes; it is neither overwritten nor renamed.
    EXPECT_EQ(QFileInfo(to + "/exact.bin").size(), 3);
    // The receiver's tab went to the receive folder; both devices are ready again.
    EXPECT_TRUE(waitFor([&] { return b->tab()->currentDirectoryURL() == QUrl::fromLocalFile(to + "/"); }));
    EXPECT_TRUE(waitFor([&] { return b->controller->receivePeerID().isEmpty(); }));
    EXPECT_TRUE(a->controller->receiveSession()->isAvailable());
    EXPECT_TRUE(a->controller->bluetoothItem()->isEnabled());
    EXPECT_EQ(discovery.publications().size(), 2) << "A is announced again";
}

TEST_F(Pair, ARefusedRequestIsReportedAndCancellingThePickerMakesTheDeviceReady)
{
    ASSERT_TRUE(writeFile(from + "/a.txt", 10));
    a->select({"a.txt"});
    PeerPicker *picker = openPicker();
    ASSERT_TRUE(picker);
    // Queued after the picker is open and before the peer is chosen, so B refuses the request as
    // soon as it is asked.
    alerts.answer(FileViewController::kTransferRequestTag, 0);
    ASSERT_TRUE(picker->selectPeerNamed("B's device"));
    // Two alerts are expected in the shared list: B's question first, then A's report that the
    // connection failed.
    ASSERT_TRUE(waitFor([&] { return alerts.presented().size() == 2; }));
    EXPECT_EQ(alerts.presented().last().message, "Connection to 'B's device' failed.");
    EXPECT_TRUE(picker->statusText().isEmpty()) << "the list is back";
    EXPECT_TRUE(b->controller->receivePeerID().isEmpty()) << "B is ready for the next request";
    // A refusal leaves the picker open, and A does not receive while it is. Cancelling is what
    // closes it and makes A available again.
    emit picker->cancelItem()->triggered();
    EXPECT_TRUE(waitFor([&] { return !a->controller->peerPicker(); }));
    EXPECT_TRUE(a->controller->receiveSession()->isAvailable());
    EXPECT_FALSE(QFileInfo::exists(to + "/a.txt"));
}

TEST_F(Pair, CancellingMidwayLeavesNoPartFile)
{
    ASSERT_TRUE(writeFile(from + "/big.bin", 50 * 1000 * 1000));
    a->select({"big.bin"});
    PeerPicker *picker = openPicker();
    ASSERT_TRUE(picker);
    alerts.answer(FileViewController::kTransferRequestTag, 1);
    ASSERT_TRUE(picker->selectPeerNamed("B's device"));
    // Incoming data grows in a file with "_part" added to its name. Waiting for more than
    // 1,000,000 of the 50,000,000 bytes makes sure that the cancel lands in the middle of the
    // transfer. Until the file exists its size reads as 0, so the wait simply continues.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(to + "/big.bin_part").size() > 1000000; }));
    QPProgressHUD *hud = a->controller->hud();
    ASSERT_TRUE(hud->isVisible());
    ASSERT_TRUE(hud->cancelButton());
    QTest::mouseClick(hud->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !a->controller->transmitSession(); }));
    // B learns of the cancel through the connection, a little after A's session has gone, so its
    // state and the removal of the part file are waited for rather than checked at once.
    EXPECT_TRUE(waitFor([&] { return b->controller->receivePeerID().isEmpty(); }));
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(to + "/big.bin_part"); }));
    EXPECT_TRUE(entriesOf(to).isEmpty());
    EXPECT_TRUE(a->controller->receiveSession()->isAvailable());
}

// A sender of the test's own that says what it likes.
struct Hostile
{
    // The callbacks below capture this object, so it must not be copied or moved. The three flags
    // are set and never cleared; a test uses a new sender for each connection.
    PeerSession session{"eu.brumvek.zembo", "intruder", PeerSession::Mode::Peer};
    bool connected = false, failed = false, disconnected = false;

    explicit Hostile(quint16 port)
    {
        // Any state other than Connected counts as a disconnect.
        session.sessionPeerDidChangeState = [this](PeerSession *, const QString &, PeerSession::PeerState s) {
            (s == PeerSession::PeerState::Connected ? connected : disconnected) = true;
        };
        session.sessionConnectionWithPeerFailedWithError = [this](PeerSession *, const QString &,
                                                                  const QString &) { failed = true; };
        // "B" is this side's own label for the peer, and send must address the same label.
        session.connectToPeer("B", QHostAddress::LocalHost, port);
    }
    bool send(const QByteArray &message)
    {
        return session.sendDataToPeersWithDataMode(message, {"B"}, PeerSession::DataMode::Reliable);
    }
};

TEST_F(Pair, HostileSendersAreCutOffAndNothingLandsOutsideTheReceiveFolder)
{
    ASSERT_TRUE(QDir().mkpath(to));
    const QString canary = home.path() + "/canary";
    ASSERT_TRUE(writeFile(canary, 100));
    const QByteArray canaryBytes = [&] {
        QFile f(canary);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // The link sits where the part file of good.txt would be created and points at a file outside
    // the receive folder. Writing through it would change the canary, whose bytes are compared at
    // the end.
    ASSERT_EQ(::symlink(canary.toUtf8().constData(), (to + "/good.txt_part").toUtf8().constData()), 0);
    // Fills in the true data length, so a case differs from a proper message only in what it
    // passes. The length itself is falsified in the last case, which calls encodeTransmit
    // directly.
    const auto transmit = [](const QString &name, const QByteArray &data, quint64 size, quint64 offset) {
        return PeerTransferMessages::encodeTransmit({name, data, size, data.size(), offset});
    };
    // A key holding a NUL (here "type" turned into the UTF-16 key "t\0") stopped the
    // receiving program inside the property-list library.
    QByteArray nulKey = transmit("x", "abc", 3, 0);
    // If the encoder wrote the key differently, the replacement below would do nothing and the
    // case would send a proper message.
    ASSERT_TRUE(nulKey.contains("Ttype"));
    // In a binary property list "T" (0x54) marks an ASCII string of 4 characters, and 0x62 a
    // UTF-16 string of 2 units, here 0x0074 and 0x0000. Five bytes replace five, so the offsets in
    // the rest of the list still hold. The explicit length keeps the NULs in the byte array.
    nulKey.replace("Ttype", QByteArray("\x62\0t\0\0", 5));
    // Each case breaks one rule. The 2^40 offset lies inside its declared size of 2^41, but no
    // data came before it. After 3 bytes at offset 0 the next chunk must start at 3, so 5 leaves a
    // gap. The changed size comes with the right offset, 3, and only the total goes from 10 to 20.
    // The last case declares 4 bytes and carries 3.
    const struct
    {
        const char *what;
        QList<QByteArray> messages;
    } cases[] = {
        {"../x", {transmit("../x", "abc", 3, 0)}},
        {"a/b", {transmit("a/b", "abc", 3, 0)}},
        {"empty name", {transmit("", "abc", 3, 0)}},
        {".", {transmit(".", "abc", 3, 0)}},
        {"offset 2^40", {transmit("x", "abc", quint64(1) << 41, quint64(1) << 40)}},
        {"filesize 2^62", {transmit("x", "abc", quint64(1) << 62, 0)}},
        {"not a property list", {QByteArray("hello there")}},
        {"a key holding NUL", {nulKey}},
        {"a chunk that does not continue the file",
         {transmit("x", "abc", 10, 0), transmit("x", "abc", 10, 5)}},
        {"another size for the same file", {transmit("x", "abc", 10, 0), transmit("x", "abc", 20, 3)}},
        {"wrong datalength", {PeerTransferMessages::encodeTransmit({"x", "abc", 10, 4, 0})}},
    };
    for (const auto &c : cases) {
        Hostile h(b->port());
        alerts.answer(FileViewController::kTransferRequestTag, 1);
        ASSERT_TRUE(waitFor([&] { return h.connected; })) << c.what;
        // The result of sending is ignored, because B may close the session before the second
        // message of a case goes out.
        for (const QByteArray &m : c.messages)
            h.send(m);
        EXPECT_TRUE(waitFor([&] { return h.disconnected; })) << c.what << ": the session is closed";
        // B must be free again before the next round, or the next sender would queue behind this
        // one instead of being asked about.
        EXPECT_TRUE(waitFor([&] { return b->controller->receivePeerID().isEmpty(); })) << c.what;
        // Only the planted link remains, so a rejected message leaves neither a finished file nor
        // a part file. The next check covers the parent folder, where "../x" would have landed.
        EXPECT_EQ(entriesOf(to), QStringList{"good.txt_part"}) << c.what;
        EXPECT_EQ(entriesOf(home.path() + "/B"), QStringList{"Received"}) << c.what;
    }
    EXPECT_FALSE(test::entryExists(home.path() + "/x"));

    // A second sender while the first one waits for the user's answer waits for its turn,
    // without a second question.
    Hostile first(b->port());
    // No answer is queued this time, so the question stays open until respond is called.
    ASSERT_TRUE(waitFor([&] { return alerts.pendingCount() == 1; }));
    const int asked = int(alerts.presented().size());
    Hostile second(b->port());
    ASSERT_TRUE(waitFor([&] { return b->controller->receiveSession()->waitingRequests() == 1; }));
    EXPECT_EQ(alerts.presented().size(), asked);
    ASSERT_TRUE(alerts.respond(FileViewController::kTransferRequestTag, 1));
    ASSERT_TRUE(waitFor([&] { return first.connected; }));

    // The link planted at the part file's name is replaced, not followed.
    ASSERT_TRUE(first.send(transmit("good.txt", "good", 4, 0)));
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(to + "/good.txt"); }));
    EXPECT_TRUE(test::entryExists(to + "/good.txt"));
    // A part file that was still the link would have kept being one under its final name.
    EXPECT_FALSE(QFileInfo(to + "/good.txt").isSymLink());
    QFile got(to + "/good.txt");
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), QByteArray("good"));
    QFile c(canary);
    ASSERT_TRUE(c.open(QIODevice::ReadOnly));
    EXPECT_EQ(c.readAll(), canaryBytes);

    // Asked about (once the first has gone), not refused.
    EXPECT_EQ(alerts.presented().size(), asked);
    EXPECT_FALSE(second.failed);
    // Only the end of the first session brings up the second sender's question, which raises the
    // count by exactly one.
    first.session.disconnectFromAllPeers();
    ASSERT_TRUE(waitFor([&] { return alerts.pendingCount() == 1; }));
    EXPECT_EQ(alerts.presented().size(), asked + 1);
    ASSERT_TRUE(alerts.respond(FileViewController::kTransferRequestTag, 1));
    EXPECT_TRUE(waitFor([&] { return second.connected; }));
}

// A sender from another address that sends hello after hello (a new name each time, a new
// connection as soon as one is closed) while the user cancels each of its questions: at most
// one question is open at a time, its questions stop at the address's share, and a real
// sender's files arrive meanwhile.
TEST_F(Pair, ARepeatedHelloNeitherFloodsTheUserNorHoldsUpARealSender)
{
    ASSERT_TRUE(writeFile(from + "/a.bin", 12000));
    // A window of one hour outlasts the test, so the spammer's share of questions is not renewed
    // while they are counted.
    b->controller->receiveSession()->setQuestionWindow(3600 * 1000);
    const quint16 port = b->port();
    struct Spam
    {
        QTcpSocket socket;
        bool closed = false;
    };
    // The loop below erases entries and appends new ones while it walks, which leaves the other
    // iterators of a list valid. The pointers keep each Spam at a fixed address for the socket
    // callbacks.
    std::list<std::unique_ptr<Spam>> spam;
    int hellos = 0;
    const auto sendSpam = [&] {
        auto s = std::make_unique<Spam>();
        Spam *raw = s.get();
        const QString name = QStringLiteral("spam %1").arg(hellos++);
        QObject::connect(&raw->socket, &QTcpSocket::connected, [raw, name] {
            PlistDictionary d;
            d.insert("session", PlistValue(QStringLiteral("eu.brumvek.zembo")));
            d.insert("name", PlistValue(name));
            d.insert("version", PlistValue(PeerSession::protocolVersion));
            const QByteArray hello = PlistCodec::toBinary(PlistValue(d));
            // A message goes out as its length in 4 bytes, big-endian, followed by the property
            // list: 100 bytes of hello are preceded by 00 00 00 64.
            QByteArray frame(4, '\0');
            qToBigEndian(quint32(hello.size()), frame.data());
            raw->socket.write(frame + hello);
        });
        // The slot only sets a flag. The socket is deleted later by the polling loop, not from
        // inside its own signal.
        QObject::connect(&raw->socket, &QTcpSocket::disconnected, [raw] { raw->closed = true; });
        // Questions are counted by address. The spammer gets a loopback address of its own, so it
        // does not use up the share of the real sender.
        raw->socket.bind(QHostAddress("127.0.0.2"));
        raw->socket.connectToHost(QHostAddress::LocalHost, port);
        spam.push_back(std::move(s));
    };
    for (int i = 0; i < 4; ++i)
        sendSpam();
    int spamAlerts = 0, mostOpen = 0;
    qsizetype seen = 0;
    bool sending = false, sent = false;
    // The condition does work on every poll: it replaces closed connections, answers new
    // questions, starts the real transfer once and then checks whether it has finished.
    const bool done = waitFor([&] {
        for (auto it = spam.begin(); it != spam.end();) {
            if ((*it)->closed) {
                it = spam.erase(it);
                sendSpam();
            } else {
                ++it;
            }
        }
        // The questions open at once, then the user cancels the spammer's and accepts the
        // real sender's.
        mostOpen = std::max(mostOpen, alerts.pendingCount());
        // The index survives from one poll to the next, so an alert is counted and answered once.
        for (; seen < alerts.presented().size(); ++seen) {
            const AlertRequest &r = alerts.presented()[seen];
            if (r.tag != FileViewController::kTransferRequestTag)
                continue;
            const bool fromSpammer = r.message.contains("'spam ");
            spamAlerts += fromSpammer ? 1 : 0;
            alerts.respond(FileViewController::kTransferRequestTag, fromSpammer ? 0 : 1);
        }
        // Ten hellos mean that at least six of the first four connections' replacements have been
        // sent, so the real sender starts while the flood is running. The flag is set first so
        // that the transfer is not started twice.
        if (hellos >= 10 && !sending) {
            sending = true;
            a->select({"a.bin"});
            PeerPicker *picker = openPicker();
            // Returning true ends the wait early; sent is still false then, and the check after
            // the loop reports it.
            if (!picker || !picker->selectPeerNamed("B's device"))
                return true;
        }
        sent = sent ||
               (sending && QFileInfo(to + "/a.bin").size() == 12000 && !a->controller->transmitSession());
        // The wait goes on to 40 hellos even when the file has arrived, so the limit on questions
        // is tested well beyond the first few.
        return sent && hellos >= 40;
    });
    ASSERT_TRUE(done) << hellos << " hellos, " << spamAlerts << " questions from the spammer";
    std::printf("alerts raised for one address sending %d hellos: %d (at most %d open at once)\n", hellos,
                spamAlerts, mostOpen);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(receivedIntact(from + "/a.bin", to + "/a.bin"));
    EXPECT_EQ(spamAlerts, PeerSession::maxQuestionsPerAddress);
    EXPECT_EQ(mostOpen, 1);
}

TEST_F(Pair, ARequestLeftUnansweredFreesTheDeviceForTheNextOne)
{
    {
        // The inner scope matters: its end destroys the sender and with it the connection, while
        // the question is still unanswered.
        Hostile gone(b->port());
        ASSERT_TRUE(waitFor([&] { return alerts.pendingCount() == 1; }));
    } // the requester leaves before the user answers
    EXPECT_TRUE(waitFor([&] { return b->controller->receivePeerID().isEmpty(); }));
    EXPECT_TRUE(waitFor([&] { return alerts.pendingCount() == 0; })) << "its question is withdrawn";
    // Queued only after the first question is withdrawn, so that the answer goes to the next
    // request.
    alerts.answer(FileViewController::kTransferRequestTag, 1);
    Hostile next(b->port());
    EXPECT_TRUE(waitFor([&] { return next.connected; }));
}

TEST_F(Pair, A256MiBFileArrivesWholeWhileMemoryStaysBounded)
{
    // Both devices run in this process: its peak resident size covers the sender and the
    // receiver. One chunk is in flight at a time, and the file is read and written in chunks,
    // so the peak must not grow with the file.
    constexpr qint64 size = 256LL << 20;
    ASSERT_TRUE(writeFile(from + "/big.bin", size));
    // Taken after the file is written, so the memory used to create it is not counted as growth.
    const qint64 before = procStatusKiB("VmRSS");
    ASSERT_GT(before, 0);
    {
        // From here the peak (VmHWM) counts anew.
        QFile clear("/proc/self/clear_refs");
        ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
        // On Linux, writing 5 to clear_refs resets the peak resident size to the current one. The
        // write is buffered and reaches the kernel when the file closes at the end of this block,
        // before the peak is read.
        ASSERT_EQ(clear.write("5"), 1);
    }
    // Confirms that the reset took effect: the new peak may be at most 4 MiB above the starting
    // size. Otherwise an older, higher peak would distort the result.
    ASSERT_LE(procStatusKiB("VmHWM"), before + 4096);
    ASSERT_TRUE(send({"big.bin"}));
    const qint64 peak = procStatusKiB("VmHWM");
    std::printf("256 MiB transfer: resident %lld KiB before, peak %lld KiB (growth %lld KiB)\n",
                (long long)before, (long long)peak, (long long)(peak - before));
    // The limit is 32 MiB, an eighth of the file, so holding the whole file in memory on either
    // side would exceed it.
    EXPECT_LT(peak - before, 32 * 1024) << "peak resident growth in KiB";
    EXPECT_EQ(entriesOf(to), QStringList{"big.bin"});
    EXPECT_EQ(QFileInfo(to + "/big.bin").size(), size);
    EXPECT_TRUE(receivedIntact(from + "/big.bin", to + "/big.bin"));
}

// Without the discovery daemon, or when the search stops, the nearby list says why it stays
// empty; with a search running it says nothing and lists devices. The test program's system bus
// points nowhere from its start (leaveTheMachinesServicesAlone), whatever runs on the machine:
// the D-Bus library reads the address once, at the process's first use of the bus.
TEST(PeerPickerSearch, WithoutTheDiscoveryServiceTheListSaysWhy)
{
    test::ScratchHome home;
    ASSERT_NE(test::runTool("dbus-send", {"--system", "--print-reply", "--dest=org.freedesktop.DBus",
                                          "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"}),
              0)
        << "a system bus answers this program";
    DNSSDServiceDiscovery real;
    ScriptedServiceDiscovery running, stopping, absent;
    absent.setAvailable(false);
    // The flag stop makes a running search fail after a device was found, and message says whether
    // the explanation must appear. The pickers use these discovery objects by pointer, and the
    // objects outlive them.
    const struct
    {
        const char *what;
        ServiceDiscovery *discovery;
        bool stop;
        bool message;
    } cases[] = {
        {"no daemon", &real, false, true},
        {"discovery refuses to start", &absent, false, true},
        {"the search stops", &stopping, true, true},
        {"a search runs", &running, false, false},
    };
    for (const auto &c : cases) {
        PeerPicker picker(QString(), c.discovery);
        picker.resize(320, 480);
        picker.show();
        // The real discovery gives a null cast and the absent one does not start, so a device is
        // announced only where a search is running.
        if (auto *scripted = dynamic_cast<ScriptedServiceDiscovery *>(c.discovery);
            scripted && c.discovery != &absent) {
            scripted->announce(kType, "Nearby");
            EXPECT_TRUE(waitFor([&] { return scripted->resolvingNames() == QStringList{"Nearby"}; }))
                << c.what;
            scripted->answerResolve("Nearby",
                                    {"127.0.0.1.", 9, {{"session", "eu.brumvek.zembo"}, {"id", "x"}}});
            EXPECT_TRUE(waitFor([&] { return picker.peerNames() == QStringList{"Nearby"}; })) << c.what;
            if (c.stop) {
                EXPECT_TRUE(scripted->failBrowses(kType, -65537)) << c.what;
            }
        }
        // The discovery library may report a missing daemon later: the message is waited for.
        // Without one, the device listed above is the witness that the search has answered.
        if (c.message)
            EXPECT_TRUE(waitFor([&] { return picker.listMessage() == PeerPicker::searchUnavailableText(); }))
                << c.what;
        else
            EXPECT_EQ(picker.listMessage(), QString()) << c.what;
        auto *label = picker.findChild<QLabel *>("peerPickerSearchUnavailable");
        // The label must exist exactly when there is something to say; a running search must not
        // leave an empty one behind.
        EXPECT_EQ(bool(label), c.message) << c.what;
        if (label) {
            // Shown whole, right above the rows.
            EXPECT_TRUE(waitFor([&] { return label->isVisible(); })) << c.what;
            EXPECT_LT(label->geometry().bottom(), picker.tableView()->y()) << c.what;
            // A label lower than its text needs at this width would cut off wrapped lines.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << c.what;
            EXPECT_EQ(label->width(), picker.tableView()->width()) << c.what;
            // The failure comes after the device was listed, so the message must appear beside the
            // row and not replace it.
            if (c.stop) {
                EXPECT_EQ(picker.peerNames(), QStringList{"Nearby"}) << c.what << ": the device found stays";
            }
        }
    }
}
