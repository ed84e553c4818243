/*
 * Builds a live list of devices announced on the local network and turns a chosen one into a
 * connected session for the delegate. Browser reports add and drop entries in m_devices; an entry
 * stays hidden until its address resolves and its TXT record passes the checks in resolved(), and
 * the table and the name lookups read the sorted result of listedDevices(). A tap or a name leads
 * to connectTo(), which keeps one session in m_session until it is accepted, fails or is
 * cancelled. The delegate has to be set before a device is chosen, as connectTo() returns at once
 * without one.
 */
#include "sharing/ui/PeerPicker.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/net/NetService.h"
#include "platform/net/NetServiceBrowser.h"
#include "platform/net/PeerSession.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace zembo {

PeerPicker::PeerPicker(const QString &ownInstanceID, ServiceDiscovery *discovery, QWidget *parent)
    : Screen(parent), m_ownInstanceID(ownInstanceID),
      m_discovery(discovery ? discovery : ServiceDiscovery::shared()),
      m_table(new TableView(TableView::Plain, this)), m_status(new QLabel(this)),
      m_cancelItem(BarItem::systemItem(BarItem::SystemCancel, this))
{
    setObjectName(QStringLiteral("PeerPicker"));
    setTitle(localizedString("Nearby Devices"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_status->setObjectName(QStringLiteral("peerPickerStatus"));
    // Device names come from the network: text, never markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setMargin(12);
    m_status->hide();
    layout->addWidget(m_status);
    layout->addWidget(m_table);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    navigationItem()->setLeftBarButtonItem(m_cancelItem);
    connect(m_cancelItem, &BarItem::triggered, this, &PeerPicker::cancel);

    m_browser = new NetServiceBrowser(m_discovery, this);
    // Connected before the search starts, so a report sent from inside the start call still
    // arrives.
    connect(m_browser, &NetServiceBrowser::didFindServiceMoreComing, this, &PeerPicker::found);
    connect(m_browser, &NetServiceBrowser::didRemoveServiceMoreComing, this, &PeerPicker::removed);
    connect(m_browser, &NetServiceBrowser::didStopSearch, this, [this] {
        ZLOG("PeerPicker: the search for nearby devices stopped (the discovery service went away)");
        showSearchUnavailable();
    });
    // The shared discovery may be null too, so m_discovery is tested before the browser is asked
    // to search.
    if (!m_discovery || !m_browser->searchForServicesOfTypeInDomain(QLatin1String(PeerSession::serviceType),
                                                                    QStringLiteral("local"))) {
        ZLOG("PeerPicker: nearby devices can't be searched for (no service discovery)");
        showSearchUnavailable();
    }
}

QString PeerPicker::searchUnavailableText()
{
    return localizedString(
        "Nearby devices can't be found because the local network discovery service (avahi-daemon) "
        "is not running.");
}

void PeerPicker::showSearchUnavailable()
{
    // A failed start and a later stop both lead here; the guard keeps the list to one message.
    if (m_searchUnavailable)
        return;
    // A line at the top of the list, wrapped to its width.
    m_searchUnavailable = new QLabel(searchUnavailableText(), this);
    m_searchUnavailable->setObjectName(QStringLiteral("peerPickerSearchUnavailable"));
    m_searchUnavailable->setWordWrap(true);
    m_searchUnavailable->setMargin(12);
    m_searchUnavailable->setStyleSheet(QStringLiteral("color: rgb(109, 109, 114);"));
    // Inserting at the table's index puts the message between the status line and the table: with
    // the status at 0 and the table at 1, it takes 1 and the table moves to 2.
    static_cast<QVBoxLayout *>(layout())->insertWidget(layout()->indexOf(m_table), m_searchUnavailable);
}

QString PeerPicker::listMessage() const
{
    return m_searchUnavailable ? m_searchUnavailable->text() : QString();
}

PeerPicker::~PeerPicker()
{
    m_browser->stop();
    for (const Device &d : std::as_const(m_devices))
        if (d.service)
            d.service->stop();
    // The table is a child widget, destroyed by the base class after this class's members are
    // gone, so it must not call back here by then.
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
}

// A service reported twice keeps its first entry and is not resolved again. A new entry is not yet
// listed, so its row appears with the reload in resolved(). While moreComing is set the reload
// waits for the end of the batch.
void PeerPicker::found(NetService *service, bool moreComing)
{
    const auto known = std::find_if(m_devices.begin(), m_devices.end(),
                                    [service](const Device &d) { return d.service == service; });
    if (known == m_devices.end()) {
        Device d;
        d.service = service;
        m_devices << d;
        connect(service, &NetService::didResolveAddress, this, &PeerPicker::resolved);
        connect(service, &NetService::didNotResolve, this, [](NetService *s, int code) {
            ZLOG("PeerPicker: '%s' did not resolve (%d)", qUtf8Printable(s->name()), code);
        });
        service->resolveWithTimeout(kResolveTimeout);
    }
    if (!moreComing)
        m_table->reloadData();
}

// Ends a resolve that may still run, then drops the entry along with those whose service object
// has already been deleted.
void PeerPicker::removed(NetService *service, bool moreComing)
{
    service->stop();
    m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                   [service](const Device &d) { return !d.service || d.service == service; }),
                    m_devices.end());
    if (!moreComing)
        m_table->reloadData();
}

void PeerPicker::resolved(NetService *service)
{
    // One address is enough. The entry may already be gone, either removed meanwhile or rejected
    // by an earlier report.
    service->stop();
    const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                 [service](const Device &d) { return d.service == service; });
    if (it == m_devices.end())
        return;
    // A missing key reads as an empty value, so an announcement without "session" is rejected. An
    // empty own ID skips the "id" comparison, which would otherwise match devices that announce no
    // "id".
    const QMap<QByteArray, QByteArray> txt = service->txtRecordData();
    // Our own receiving session, and sessions of other programs, are no peers.
    if (txt.value("session") != QByteArray("eu.brumvek.zembo") ||
        (!m_ownInstanceID.isEmpty() && txt.value("id") == m_ownInstanceID.toUtf8()) || service->port() <= 0 ||
        service->port() > 65535) {
        m_devices.erase(it);
        return;
    }
    it->hostName = service->hostName();
    // The range check above keeps this cast exact: 65536 would wrap to 0.
    it->port = quint16(service->port());
    it->listed = true;
    m_table->reloadData();
}

// The pointers refer to entries of m_devices and hold until that list changes, so callers use them
// at once and don't store them. Names that compare equal keep the order in which they were found.
QList<const PeerPicker::Device *> PeerPicker::listedDevices() const
{
    QList<const Device *> out;
    for (const Device &d : m_devices)
        if (d.listed && d.service)
            out << &d;
    std::stable_sort(out.begin(), out.end(), [](const Device *a, const Device *b) {
        return a->service->localizedCaseInsensitiveCompareByName(*b->service) < 0;
    });
    return out;
}

QStringList PeerPicker::peerNames() const
{
    QStringList names;
    for (const Device *d : listedDevices())
        names << d->service->name();
    return names;
}

// With two devices of the same name the first in list order is taken. connectTo() may return
// without a session, for instance when the delegate gives none, so the result is read from
// m_session.
bool PeerPicker::selectPeerNamed(const QString &name)
{
    if (m_session)
        return false;
    for (const Device *d : listedDevices()) {
        if (d->service->name() == name) {
            connectTo(*d);
            return bool(m_session);
        }
    }
    return false;
}

QString PeerPicker::statusText() const
{
    // isVisible() is false while the screen itself is not shown; isHidden() tells whether the
    // label was hidden explicitly, so a waiting text is returned in that case too.
    return m_status->isVisible() || !m_status->isHidden() ? m_status->text() : QString();
}

// A text shows the line and disables the table, so no second row can be tapped during a
// connection; an empty text undoes both.
void PeerPicker::setStatus(const QString &text)
{
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
    m_table->setEnabled(text.isEmpty());
}

void PeerPicker::connectTo(const Device &device)
{
    if (!m_delegate || m_session || !device.service)
        return;
    // Copied before the delegate runs: `device` refers to an entry of m_devices, which may be
    // removed while the connection is pending.
    const QString name = device.service->name();
    const QString hostName = device.hostName;
    const quint16 port = device.port;
    PeerSession *session = m_delegate->peerPickerControllerSessionForConnectionType(
        this, PeerPickerDelegate::ConnectionType::Nearby);
    if (!session)
        return;
    // As a child of the picker, a session still waiting is deleted with it.
    session->setParent(this);
    m_session = session;
    // The reports below replace or clear themselves: each works on copies of what it captured.
    const QPointer<PeerPicker> self(this);
    session->sessionPeerDidChangeState = [self, name](PeerSession *s, const QString &peerID,
                                                      PeerSession::PeerState state) {
        const QPointer<PeerPicker> picker = self;
        const QString peerName = name;
        const QString id = peerID;
        if (!picker)
            return;
        // Other states leave the wait as it is. A disconnect before acceptance counts as a failure
        // with no error text.
        if (state == PeerSession::PeerState::Connected)
            picker->connectionAccepted(s, id);
        else if (state == PeerSession::PeerState::Disconnected)
            picker->connectionEnded(peerName, QString());
    };
    session->sessionConnectionWithPeerFailedWithError = [self, name](PeerSession *, const QString &,
                                                                     const QString &error) {
        const QPointer<PeerPicker> picker = self;
        const QString peerName = name;
        const QString why = error;
        if (picker)
            picker->connectionEnded(peerName, why);
    };
    // Set before connecting, so that a failure reported from inside connectToPeer() clears the
    // text and is not overwritten by it.
    setStatus(localizedString("Waiting for '%1'…").arg(name));
    session->connectToPeer(name, hostName, port);
}

void PeerPicker::connectionAccepted(PeerSession *session, const QString &peerID)
{
    // The reports are cleared first, so later state changes no longer reach the picker. Dropping
    // m_session and the parent before the delegate is called lets the session outlive the picker.
    session->sessionPeerDidChangeState = nullptr;
    session->sessionConnectionWithPeerFailedWithError = nullptr;
    m_session = nullptr;
    setStatus(QString());
    session->setParent(nullptr);
    if (m_delegate)
        m_delegate->peerPickerControllerDidConnectPeerToSession(this, peerID, session);
    else
        session->deleteLater();
}

void PeerPicker::connectionEnded(QString peerName, QString error)
{
    ZLOG("PeerPicker: the connection to '%s' failed: %s", qUtf8Printable(peerName), qUtf8Printable(error));
    // deleteLater(), because this may run inside one of the session's own reports. The delegate is
    // told last, after the list is usable again.
    if (PeerSession *s = m_session) {
        s->sessionPeerDidChangeState = nullptr;
        s->sessionConnectionWithPeerFailedWithError = nullptr;
        s->deleteLater();
    }
    m_session = nullptr;
    setStatus(QString());
    m_table->reloadData();
    if (m_delegate)
        m_delegate->peerPickerControllerConnectionWithPeerFailed(this, peerName, error);
}

void PeerPicker::cancel()
{
    if (PeerSession *s = m_session) {
        // Cleared before disconnecting, or the disconnect would come back through
        // connectionEnded() as a failed connection.
        s->sessionPeerDidChangeState = nullptr;
        s->sessionConnectionWithPeerFailedWithError = nullptr;
        s->disconnectFromAllPeers();
        s->deleteLater();
    }
    m_session = nullptr;
    if (m_delegate)
        m_delegate->peerPickerControllerDidCancel(this);
}

// ---------------------------------------------------------------- table

int PeerPicker::tableViewNumberOfRowsInSection(TableView *, int)
{
    return int(listedDevices().size());
}

TableViewCell *PeerPicker::tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath p)
{
    TableViewCell *cell = tableView->dequeueReusableCellWithIdentifier(QStringLiteral("PeerCell"));
    if (!cell)
        cell = new TableViewCell(TableViewCell::StyleDefault, QStringLiteral("PeerCell"));
    const QList<const Device *> devices = listedDevices();
    // A row past the end of the current list gets an empty name.
    const QString name = p.row < devices.size() ? devices[p.row]->service->name() : QString();
    cell->textLabel()->setTextFormat(Qt::PlainText);
    cell->textLabel()->setText(name);
    cell->setAccessoryType(TableViewCell::AccessoryNone);
    return cell;
}

bool PeerPicker::tableViewCanEditRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

void PeerPicker::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath p)
{
    tableView->deselectRowAtIndexPath(p, false);
    // The list is read afresh and may be shorter than the rows on screen, since removals inside a
    // batch don't reload the table at once.
    const QList<const Device *> devices = listedDevices();
    if (p.row >= 0 && p.row < devices.size())
        connectTo(*devices[p.row]);
}

} // namespace zembo
