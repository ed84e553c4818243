// Sending the selected files to a nearby Zembo, and receiving files from one. Every device
// keeps a receiving session (announced on the local network while it is available) for its
// whole run and makes a sending session for each send; files travel in chunks of at most
// 5,000 bytes, each acknowledged before the next goes. Everything runs on the main thread.
#include "app/browser/BrowserLocations.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/FileViewController.h"
#include "core/helpers/URLOperations.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/device/IdleInhibitor.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/NavigationController.h"
#include "sharing/PeerFileReceiver.h"
#include "sharing/PeerTransferMessages.h"
#include "sharing/ui/PeerPicker.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

// Receiving and sending sessions are both created with this ID, and the network announcement
// carries it too, so a change here reaches all three.
const QString kSessionID = QStringLiteral("eu.brumvek.zembo");

QString deviceName()
{
    return QSysInfo::machineHostName();
}

} // namespace

// ---------------------------------------------------------------- sessions

void FileViewController::startReceiveSession()
{
    // A second call keeps the existing session. Without a transfer picker service no session is
    // made, and the methods below treat a null receiving session as "not receiving".
    if (m_receiveSession || !m_services.showTransferPicker)
        return;
    auto *session = new PeerSession(kSessionID, deviceName(), PeerSession::Mode::Server, this);
    // Stored before the handlers are attached, because they tell receiving from sending by
    // comparing the reporting session with this member.
    m_receiveSession = session;
    adoptSession(session);
    setReceiveSessionAvailable(true);
}

// Gives both kinds of session the same handlers. The kind is not recorded here: each handler works
// out its role from the session pointer it is passed.
void FileViewController::adoptSession(PeerSession *session)
{
    session->sessionDidReceiveConnectionRequestFromPeer = [this](PeerSession *s, const QString &peer) {
        sessionDidReceiveConnectionRequestFromPeer(s, peer);
    };
    session->sessionPeerDidChangeState = [this](PeerSession *s, const QString &peer,
                                                PeerSession::PeerState state) {
        sessionPeerDidChangeState(s, peer, state);
    };
    session->sessionConnectionWithPeerFailedWithError = [this](PeerSession *s, const QString &peer,
                                                               const QString &error) {
        sessionConnectionWithPeerFailedWithError(s, peer, error);
    };
    session->sessionDidFailWithError = [this](PeerSession *s, const QString &error) {
        sessionDidFailWithError(s, error);
    };
    session->setDataReceiveHandlerWithContext(
        [this](const QByteArray &data, const QString &peer, PeerSession *s) {
            receiveDataFromPeerInSessionContext(data, peer, s);
        });
}

void FileViewController::setReceiveSessionAvailable(bool available)
{
    if (!m_receiveSession)
        return;
    // The old announcement is dropped in either direction, and a new one is made only if the
    // session did become available. Other devices are thus not pointed to a port that no longer
    // listens.
    m_receiveAnnouncement.reset();
    if (m_receiveSession->setAvailable(available) && available) {
        if (ServiceDiscovery *discovery = ServiceDiscovery::shared()) {
            ServiceDiscovery::Publication p;
            p.type = QLatin1String(PeerSession::serviceType);
            p.port = m_receiveSession->port();
            // The "id" value is the same instance ID that presentTransferPicker passes to the
            // picker as this device's own.
            p.txt = {{"session", kSessionID.toUtf8()},
                     {"id", m_receiveSession->instanceID().toUtf8()},
                     {"v", QByteArray::number(PeerSession::protocolVersion)}};
            m_receiveAnnouncement = discovery->publish(
                p, [](const QString &name) { ZLOG("Transfer: announced as '%s'", qUtf8Printable(name)); },
                [](int code, const QString &message) {
                    ZLOG("Transfer: the announcement failed (%d): %s", code, qUtf8Printable(message));
                });
        }
    }
    // The send item depends on the receiving session being available, so it has to be worked out
    // again here.
    updateToolbar();
}

// Silences and closes a session but does not delete it or clear the member pointing to it; that is
// left to the caller, as endTransmission does.
void FileViewController::invalidateSession(PeerSession *session)
{
    if (!session)
        return;
    // Its reports end first: disconnecting must not call back into a send being ended.
    session->sessionDidReceiveConnectionRequestFromPeer = nullptr;
    session->sessionPeerDidChangeState = nullptr;
    session->sessionConnectionWithPeerFailedWithError = nullptr;
    session->sessionDidFailWithError = nullptr;
    session->setDataReceiveHandlerWithContext(nullptr);
    session->disconnectFromAllPeers();
    session->setAvailable(false);
    if (session == m_receiveSession)
        m_receiveAnnouncement.reset();
}

// Holding the inhibitor object is what keeps the device awake. Repeated true calls keep the one
// already held, so a single false releases it however many came before.
void FileViewController::setIdleTimerDisabled(bool disabled)
{
    if (!disabled)
        m_idleInhibitor.reset();
    else if (!m_idleInhibitor)
        m_idleInhibitor = std::make_unique<IdleInhibitor>(localizedString("Transferring files"));
}

// ---------------------------------------------------------------- overlay

QPProgressHUD *FileViewController::hud()
{
    // Built on first use, so setting its text or progress creates it without showing it; showHUD
    // does that.
    if (!m_hud) {
        m_hud = new QPProgressHUD(window());
        connect(m_hud, &QPProgressHUD::gotCancelled, this, [this] {
            // Cancelling a send ends it directly. For a receive just the peer is disconnected, and
            // the cleanup follows in sessionPeerDidChangeState when the session reports that peer
            // gone.
            if (m_transmitSession)
                cancelTransmission();
            else if (m_receiveSession && !m_receivePeerID.isEmpty())
                // Only this sender: the requests waiting for their turn stay.
                m_receiveSession->disconnectPeerFromAllPeers(m_receivePeerID);
        });
    }
    return m_hud;
}

void FileViewController::showHUD(bool shown)
{
    if (shown)
        hud()->show(true);
    else if (m_hud)
        m_hud->hide(true);
}

void FileViewController::setHUDText(const QString &text)
{
    hud()->setDetailsLabelText(text);
}

// ---------------------------------------------------------------- starting a send

PeerPicker *FileViewController::peerPicker() const
{
    // The member holds the navigation controller around the picker, so the picker is read from its
    // top screen. Null when no picker is open.
    if (auto *nav = qobject_cast<NavigationController *>(m_pickerScreen.data()))
        return qobject_cast<PeerPicker *>(nav->topScreen());
    return nullptr;
}

void FileViewController::presentTransferPicker()
{
    // One picker or one send at a time: a second picker could deliver a second session over the
    // one in use.
    if (m_pickerScreen || m_transmitSession)
        return;
    // A device doesn't receive while it sends.
    const QString ownID = m_receiveSession ? m_receiveSession->instanceID() : QString();
    setReceiveSessionAvailable(false);
    auto *picker = new PeerPicker(ownID);
    picker->setDelegate(this);
    auto *nav = new NavigationController(picker);
    m_pickerScreen = nav;
    presentScreen(nav, true, Screen::FormSheet);
}

// The session is made without a parent. Once a connection succeeds,
// peerPickerControllerDidConnectPeerToSession takes ownership.
PeerSession *FileViewController::peerPickerControllerSessionForConnectionType(PeerPicker *, ConnectionType)
{
    return new PeerSession(kSessionID, deviceName(), PeerSession::Mode::Peer);
}

// The delegate is cleared first, so closing the picker cannot report back here. Receiving,
// switched off when the picker opened, is switched on again at the end.
void FileViewController::peerPickerControllerDidCancel(PeerPicker *picker)
{
    picker->setDelegate(nullptr);
    if (m_pickerScreen)
        dismissScreen(true);
    if (m_transmitSession) {
        invalidateSession(m_transmitSession);
        m_transmitSession->deleteLater();
        m_transmitSession = nullptr;
    }
    setReceiveSessionAvailable(true);
}

// Just reports the failure. The picker stays open for another try, and receiving stays off until
// the picker is cancelled or a send has ended.
void FileViewController::peerPickerControllerConnectionWithPeerFailed(PeerPicker *, const QString &peerName,
                                                                      const QString &)
{
    AlertPresenter::shared().present(
        AlertRequest::error(localizedString("Connection to '%1' failed.").arg(peerName)), this, nullptr);
}

// Turns a picked connection into a send: it takes over the session, closes the picker, gathers the
// files and starts the first one.
void FileViewController::peerPickerControllerDidConnectPeerToSession(PeerPicker *picker,
                                                                     const QString &peerID,
                                                                     PeerSession *session)
{
    m_transmitPeerID = peerID;
    if (!session)
        return;
    session->setParent(this);
    // Set before the Connected step at the end, which sends files only for the session stored
    // here.
    m_transmitSession = session;
    adoptSession(session);
    picker->setDelegate(nullptr);
    if (m_pickerScreen)
        dismissScreen(true);
    // Regular files only (links followed), in selection order: a folder is not sent, and a
    // FIFO or device would block the reads.
    m_transmitFiles.clear();
    if (m_browserView)
        for (const FileInfoPtr &entry : m_browserView->selectedFileInfos()) {
            // A name that is no text has no path as text that names it: it is not sent.
            const QFileInfo info(entry->filePath);
            if (URLOperations::hasTextPath(entry->fileURL) && info.exists() && info.isFile())
                m_transmitFiles << entry->filePath;
        }
    // Runs the Connected step directly rather than waiting for a report. It opens the overlay and
    // sends the first chunk, or ends the send at once if no selected entry passed the checks
    // above.
    sessionPeerDidChangeState(session, peerID, PeerSession::PeerState::Connected);
}

// ---------------------------------------------------------------- session reports

void FileViewController::sessionDidReceiveConnectionRequestFromPeer(PeerSession *session,
                                                                    const QString &peerID)
{
    if (session != m_receiveSession)
        return;
    // The session asks about one request at a time, none while a sender is connected, and
    // keeps the others waiting for their turn: one question is open at most.
    if (!m_receivePeerID.isEmpty()) {
        // A filled peer ID marks this device as busy, from the moment the question is put until
        // that peer is refused or gone.
        session->denyConnectionFromPeer(peerID);
        return;
    }
    // Filled before the question appears, because the answer is ignored while this is empty. The
    // ID also limits which peer's chunks are taken later on.
    m_receivePeerID = peerID;
    AlertRequest request;
    request.tag = kTransferRequestTag;
    request.title = localizedString("Transfer Request");
    request.message =
        localizedString("'%1' wants to send you some files.").arg(session->displayNameForPeer(peerID));
    request.cancelButtonTitle = localizedString("Cancel");
    request.otherButtonTitles = {localizedString("OK")};
    // The answer can arrive after this controller is destroyed, so the callback holds a guarded
    // pointer.
    AlertPresenter::shared().present(request, this,
                                     [self = QPointer<FileViewController>(this)](const AlertAnswer &answer) {
                                         if (self)
                                             self->alertViewClickedButtonAtIndex(answer);
                                     });
}

void FileViewController::alertViewClickedButtonAtIndex(const AlertAnswer &answer)
{
    // Drops an answer to another alert, and one that comes after the sender has gone, when the
    // peer ID is already empty.
    if (answer.tag != kTransferRequestTag || !m_receiveSession || m_receivePeerID.isEmpty())
        return;
    // Copied, since the member is cleared before the peer is denied.
    const QString peer = m_receivePeerID;
    // Index 1 is OK, the single other button; a different index counts as a refusal.
    if (answer.buttonIndex != 1) {
        // Cleared before the denial: should that bring up the next waiting request at once, it
        // must find the place free, or it would be denied too.
        m_receivePeerID.clear();
        m_receiveSession->denyConnectionFromPeer(peer);
        return;
    }
    setIdleTimerDisabled(true);
    // Made before the connection is accepted, so the receiver is ready for the first chunk. The
    // target folder is read from the preferences now; a later change doesn't move a transfer under
    // way.
    m_fileReceiver = std::make_unique<PeerFileReceiver>(Preferences::shared().bluetoothReceivePath());
    m_receiveSession->acceptConnectionFromPeer(peer);
}

// Handles both directions. Connected opens the overlay and, when sending, starts the first file;
// Disconnected clears up whichever side the session belongs to. Other states are ignored.
void FileViewController::sessionPeerDidChangeState(PeerSession *session, const QString &peerID,
                                                   PeerSession::PeerState state)
{
    if (state == PeerSession::PeerState::Connected) {
        QPProgressHUD *overlay = hud();
        overlay->setMode(QPProgressHUD::ModeDeterminate);
        overlay->setProgress(0);
        overlay->setAllowsCancel(true);
        setHUDText(localizedString("Connected"));
        showHUD(true);
        // The receiving side has nothing more to do here: its work starts when chunks arrive in
        // receiveChunk.
        if (session != m_transmitSession)
            return;
        // Happens when the selection held folders alone, for example. The send ends without an
        // error message.
        if (m_transmitFiles.isEmpty()) {
            cancelTransmission();
            return;
        }
        setIdleTimerDisabled(true);
        // From here the acknowledgements drive the send: each one that is accepted triggers the
        // next chunk.
        if (!transmitFileFromOffset(m_transmitFiles.first(), 0))
            failTransmission();
        return;
    }
    if (state != PeerSession::PeerState::Disconnected)
        return;
    if (session && session == m_transmitSession) {
        endTransmission();
    } else if (session && session == m_receiveSession) {
        // A peer other than the current sender, such as one still waiting for its turn, may leave
        // without disturbing the transfer.
        if (peerID != m_receivePeerID)
            return;
        // Cleared before the question is dismissed: an answer reported by the dismissal then finds
        // no peer and is ignored, instead of denying one already gone.
        m_receivePeerID.clear();
        // A request that ended unanswered takes its question along.
        if (AlertPresenter::shared().isShowing(kTransferRequestTag))
            AlertPresenter::shared().dismiss(kTransferRequestTag, 0);
        // A file cut off midway is not kept.
        m_fileReceiver.reset();
        setIdleTimerDisabled(false);
        showHUD(false);
    } else {
        showHUD(false);
    }
}

// Shows the alert under the peer's display name, or its ID if it has none. A send ends here; a
// receive is cleared up by the Disconnected report instead.
void FileViewController::sessionConnectionWithPeerFailedWithError(PeerSession *session, const QString &peerID,
                                                                  const QString &error)
{
    ZLOG("Transfer: the connection to '%s' failed: %s", qUtf8Printable(peerID), qUtf8Printable(error));
    const QString name = session ? session->displayNameForPeer(peerID) : QString();
    AlertPresenter::shared().present(
        AlertRequest::error(
            localizedString("Connection to '%1' failed.").arg(name.isEmpty() ? peerID : name)),
        this, nullptr);
    setIdleTimerDisabled(false);
    if (session && session == m_transmitSession)
        endTransmission();
}

// Handles an error of the session as a whole, without an alert. A failed send goes through
// endTransmission, which makes the device receive again; otherwise the toolbar is refreshed, since
// the session is no longer available.
void FileViewController::sessionDidFailWithError(PeerSession *session, const QString &error)
{
    if (error.isEmpty())
        ZLOG("Transfer session failed with error");
    else
        ZLOG("Transfer session failed with error: %s", qUtf8Printable(error));
    const bool sending = session && session == m_transmitSession;
    invalidateSession(session);
    if (sending)
        endTransmission();
    else
        updateToolbar();
}

// ---------------------------------------------------------------- sending

bool FileViewController::transmitFileFromOffset(const QString &path, quint64 offset)
{
    // Sends one chunk and starts the wait for its acknowledgement. The file is opened anew for
    // each chunk, so nothing stays open in between. False means nothing is awaited; the callers
    // then call failTransmission.
    if (!m_transmitSession)
        return false;
    const QByteArray name = QFile::encodeName(path);
    // The path may have become something else since it was selected. O_NONBLOCK keeps the open
    // from hanging on a FIFO, and the type is then checked on the open descriptor, so the check
    // and the read concern the same file.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        ZLOG("Bluetooth: read data in transmitFile %s invalid", qUtf8Printable(path));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        ZLOG("Bluetooth: chosen file in transmitFile %s is directory", qUtf8Printable(path));
        // Ends the send quietly: the caller's failTransmission then finds no session and shows no
        // alert.
        cancelTransmission();
        return false;
    }
    QByteArray data;
    // Stays -1 for something that is not a regular file, or for an offset past the end, so both
    // take the read-error path below.
    ssize_t n = -1;
    if (S_ISREG(st.st_mode) && offset <= quint64(st.st_size)) {
        // A 12,000-byte file goes out as 5,000 bytes at offset 0, 5,000 at 5,000 and 2,000 at
        // 10,000. An empty file still sends one chunk, of zero bytes, which lets the receiver
        // learn of it.
        data.resize(
            qsizetype(std::min<quint64>(PeerTransferMessages::chunkSize, quint64(st.st_size) - offset)));
        // A read interrupted by a signal is repeated. pread takes the offset itself, so no seek is
        // needed.
        do
            n = ::pread(fd, data.data(), size_t(data.size()), off_t(offset));
        while (n < 0 && errno == EINTR);
    }
    ::close(fd);
    if (n < 0) {
        ZLOG("Bluetooth: read data in transmitFile %s invalid", qUtf8Printable(path));
        return false;
    }
    // The read may return less than asked if the file shrank after fstat. The message has to carry
    // the bytes really read, since the receiver's acknowledgement is computed from them.
    data.truncate(n);
    PeerTransferMessages::TransmitMessage m;
    m.filename = QFileInfo(path).fileName();
    m.data = data;
    m.filesize = quint64(st.st_size);
    m.datalength = data.size();
    m.offset = offset;
    const QByteArray message = PeerTransferMessages::encodeTransmit(m);
    if (message.isEmpty()) {
        ZLOG("Send Serialization failed: %s", qUtf8Printable(path));
        return false;
    }
    setHUDText(localizedString("Transmitting %1").arg(m.filename));
    // Counts the chunk being sent: the second chunk of a 12,000-byte file shows 10,000 / 12,000,
    // about 0.83. An empty file shows a full bar and avoids a division by zero.
    hud()->setProgress(m.filesize ? float(double(offset + quint64(n)) / double(m.filesize)) : 1.0f);
    if (!m_transmitSession->sendDataToPeersWithDataMode(message, {m_transmitPeerID},
                                                        PeerSession::DataMode::Reliable))
        return false;
    // One timer serves the whole send and is restarted with each chunk, so the limit applies to a
    // single acknowledgement, not to the file.
    if (!m_ackTimer) {
        m_ackTimer = new QTimer(this);
        m_ackTimer->setSingleShot(true);
        connect(m_ackTimer, &QTimer::timeout, this, [this] {
            ZLOG("Transfer: no acknowledgement for %d ms", m_ackTimeoutMs);
            failTransmission();
        });
    }
    m_ackTimer->start(m_ackTimeoutMs);
    return true;
}

// The sending loop: a valid acknowledgement leads to the next chunk, the next file or the end. One
// that is unreadable or doesn't fit is dropped without ending the send.
void FileViewController::receiveAcknowledgement(const QByteArray &data, const QString &peerID)
{
    if (peerID != m_transmitPeerID)
        return;
    QString error;
    const QString type = PeerTransferMessages::messageType(data, &error);
    if (type.isEmpty()) {
        ZLOG("received ACK dictionary invalid: %s", qUtf8Printable(error));
        return;
    }
    if (type != QLatin1String("ack"))
        return;
    const auto ack = PeerTransferMessages::decodeAck(data, &error);
    if (!ack) {
        ZLOG("received ACK dictionary invalid: %s", qUtf8Printable(error));
        return;
    }
    if (m_transmitFiles.isEmpty())
        return;
    const QString path = m_transmitFiles.first();
    const QString expected = QFileInfo(path).fileName();
    // Messages carry the bare file name without its folder, so just that part can be compared.
    if (ack->filename != expected) {
        ZLOG("expected file name %s does not match requested file name %s", qUtf8Printable(expected),
             qUtf8Printable(ack->filename));
        return;
    }
    // The size is read again, so a file that grew during the send is followed to its new end.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    // Reached once the acknowledgement is accepted. The returns above leave the timer running, so
    // unusable replies cannot keep a stalled send alive.
    if (m_ackTimer)
        m_ackTimer->stop();
    // The offset is where the next chunk starts. For 12,000 bytes, 5,000 and 10,000 ask for more,
    // while 12,000 is not below the size and completes the file. So does the 0 that answers an
    // empty file.
    if (ack->offset < quint64(st.st_size)) {
        if (!transmitFileFromOffset(path, ack->offset))
            failTransmission();
        return;
    }
    m_transmitFiles.removeFirst();
    if (!m_transmitFiles.isEmpty()) {
        if (!transmitFileFromOffset(m_transmitFiles.first(), 0))
            failTransmission();
        return;
    }
    // The last file is acknowledged, so success ends the same way as a cancel: the connection is
    // closed and no message is shown.
    cancelTransmission();
}

void FileViewController::failTransmission()
{
    if (!m_transmitSession)
        return;
    // The name is fetched before cancelTransmission, which drops the session and clears the peer
    // ID.
    const QString name = m_transmitSession->displayNameForPeer(m_transmitPeerID);
    const QString peer = name.isEmpty() ? m_transmitPeerID : name;
    cancelTransmission();
    AlertPresenter::shared().present(
        AlertRequest::error(localizedString("Connection to '%1' failed.").arg(peer)), this, nullptr);
}

void FileViewController::cancelTransmission()
{
    endTransmission();
}

// The common end of a send, whether finished, cancelled or failed. Calling it again finds no
// session and just repeats the resets.
void FileViewController::endTransmission()
{
    if (m_ackTimer)
        m_ackTimer->stop();
    m_transmitFiles.clear();
    if (PeerSession *session = m_transmitSession) {
        invalidateSession(session);
        // Deleted later, not at once, because this can run inside one of the session's own
        // reports.
        session->deleteLater();
    }
    m_transmitSession = nullptr;
    m_transmitPeerID.clear();
    showHUD(false);
    setIdleTimerDisabled(false);
    // Undoes the switch-off made by presentTransferPicker. It comes after the send session is
    // gone, as a device doesn't receive while it sends.
    setReceiveSessionAvailable(true);
}

// ---------------------------------------------------------------- receiving

void FileViewController::receiveDataFromPeerInSessionContext(const QByteArray &data, const QString &peerID,
                                                             PeerSession *session)
{
    // The same handler serves both directions: what reaches the sending session is an
    // acknowledgement, everything else is treated as file data.
    if (session && session == m_transmitSession)
        receiveAcknowledgement(data, peerID);
    else
        receiveChunk(data, peerID, session);
}

void FileViewController::refuseTransfer(PeerSession *session, const QString &why)
{
    ZLOG("file transfer unsuccessful (%s)", qUtf8Printable(why));
    // Disconnecting reports the peer gone, which ends the transfer and removes its part file.
    session->disconnectFromAllPeers();
}

void FileViewController::receiveChunk(const QByteArray &data, const QString &peerID, PeerSession *session)
{
    // Data is taken from the peer whose request is being served; the rest is dropped without a
    // reply.
    if (!session || session != m_receiveSession || peerID != m_receivePeerID)
        return;
    QString error;
    const QString type = PeerTransferMessages::messageType(data, &error);
    // A message that cannot be read ends the transfer, whereas a readable one of another type is
    // merely ignored.
    if (type.isEmpty()) {
        ZLOG("received data dictionary invalid: %s", qUtf8Printable(error));
        refuseTransfer(session, error);
        return;
    }
    if (type != QLatin1String("transmit"))
        return;
    const auto chunk = PeerTransferMessages::decodeTransmit(data, &error);
    if (!chunk) {
        refuseTransfer(session, error);
        return;
    }
    setHUDText(localizedString("Receiving %1").arg(chunk->filename));
    hud()->setProgress(
        chunk->filesize ? float(double(chunk->offset + quint64(chunk->data.size())) / double(chunk->filesize))
                        : 1.0f);
    // Normally made when the request was accepted; this covers a chunk that arrives without one.
    if (!m_fileReceiver)
        m_fileReceiver = std::make_unique<PeerFileReceiver>(Preferences::shared().bluetoothReceivePath());
    // The chunk is handed over before it is acknowledged: the acknowledgement makes the sender
    // move on, so a refused chunk must not get one.
    const PeerFileReceiver::Result result = m_fileReceiver->takeChunk(*chunk, &error);
    if (result == PeerFileReceiver::Result::Refused) {
        refuseTransfer(session, error);
        return;
    }
    // Acknowledges up to the end of this chunk: offset 5,000 with 5,000 bytes gives 10,000, which
    // the sender uses as its next offset.
    const QByteArray ack =
        PeerTransferMessages::encodeAck({chunk->filename, chunk->offset + quint64(chunk->data.size())});
    if (ack.isEmpty()) {
        ZLOG("ACK Serialization failed: %s", qUtf8Printable(chunk->filename));
        // The sender gets no reply in this case and gives up when its timer runs out.
        return;
    }
    session->sendDataToPeersWithDataMode(ack, {peerID}, PeerSession::DataMode::Reliable);
    // The acknowledgement goes out first, so the sender can start its next file while this window
    // moves to the receiving folder. This runs once per completed file.
    if (result == PeerFileReceiver::Result::Completed) {
        ZLOG("Transfer: received %s", qUtf8Printable(m_fileReceiver->completedPath()));
        goToDirectoryURLAnimated(BrowserLocations::folderURL(QUrl::fromLocalFile(m_fileReceiver->folder())),
                                 true);
    }
}

} // namespace zembo
