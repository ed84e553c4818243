#pragma once

#include "platform/net/ServiceDiscovery.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TableViewDelegate.h"
#include "sharing/ui/PeerPickerDelegate.h"

#include <QList>
#include <QPointer>

class QLabel;

namespace zembo {

class BarItem;
class NetService;
class NetServiceBrowser;
class PeerSession;
class TableView;

// The list of nearby devices running the program ("_zembo-xfer._tcp" on the local network),
// sorted by name. Each announcement is resolved as it comes; the device's own receiving
// session (its instance "id") is left out. A tap asks the delegate for a session and
// connects it to the device, showing "Waiting for '%@'…" until the other side answers;
// an accepted connection is handed to the delegate, a refused one brings the list back.
// Cancel in the navigation bar reports peerPickerControllerDidCancel. When the search can't
// run (no discovery daemon) or stops, the list says so above its rows.
class PeerPicker : public Screen, private TableViewDataSource, private TableViewDelegate
{
    Q_OBJECT
public:
    // `ownInstanceID`: the "id" of this device's receiving session; `discovery` null: the
    // shared one.
    explicit PeerPicker(const QString &ownInstanceID, ServiceDiscovery *discovery = nullptr,
                        QWidget *parent = nullptr);
    ~PeerPicker() override;

    PeerPickerDelegate *delegate() const { return m_delegate; }
    void setDelegate(PeerPickerDelegate *delegate) { m_delegate = delegate; }

    // The device names listed now, in order.
    QStringList peerNames() const;
    // As a tap on the row of that name; false when it is not listed or a connection runs.
    bool selectPeerNamed(const QString &name);
    // "Waiting for '%@'…" while a connection waits for its answer, else empty.
    QString statusText() const;
    BarItem *cancelItem() const { return m_cancelItem; }
    TableView *tableView() const { return m_table; }
    // What the list says above its rows: why no device can be found, or empty.
    QString listMessage() const;
    static QString searchUnavailableText();
    void cancel();

    static constexpr double kResolveTimeout = 10;

private:
    struct Device
    {
        QPointer<NetService> service;
        QString hostName;
        quint16 port = 0;
        bool listed = false;
    };

    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

    void found(NetService *service, bool moreComing);
    void removed(NetService *service, bool moreComing);
    void resolved(NetService *service);
    QList<const Device *> listedDevices() const;
    void connectTo(const Device &device);
    void connectionAccepted(PeerSession *session, const QString &peerID);
    // By value: the callers' strings may live in the report being cleared here.
    void connectionEnded(QString peerName, QString error);
    void setStatus(const QString &text);
    void showSearchUnavailable();

    QString m_ownInstanceID;
    ServiceDiscovery *m_discovery;
    NetServiceBrowser *m_browser = nullptr;
    QList<Device> m_devices;
    QPointer<PeerSession> m_session;
    PeerPickerDelegate *m_delegate = nullptr;
    TableView *m_table;
    QLabel *m_status;
    QPointer<QLabel> m_searchUnavailable;
    BarItem *m_cancelItem;
};

} // namespace zembo
