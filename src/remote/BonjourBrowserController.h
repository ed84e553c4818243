#pragma once

#include "platform/net/ServiceDiscovery.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TableViewDelegate.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QUrl>

namespace zembo {

class BonjourBrowserControllerDelegate;
class NetService;
class NetServiceBrowser;
class TableView;

// The list of FTP, WebDAV and secure WebDAV servers announced on the local network, one
// section per kind, rows sorted by name. A tap resolves the service (one at a time, at most
// ten seconds) and hands its URL to the delegate, which opens a tab on it. The searches run
// from the screen's creation until it is about to disappear; nothing is reported afterwards.
class BonjourBrowserController : public Screen, private TableViewDataSource, private TableViewDelegate
{
    Q_OBJECT
public:
    // `discovery` nullptr: the shared one.
    explicit BonjourBrowserController(ServiceDiscovery *discovery = nullptr, QWidget *parent = nullptr);
    ~BonjourBrowserController() override;

    BonjourBrowserControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(BonjourBrowserControllerDelegate *delegate) { m_delegate = delegate; }

    // The service types of the sections, in order: "_ftp._tcp.", "_webdav._tcp.", "_webdavs._tcp.".
    static QStringList serviceTypes();
    // The URL of a resolved service of the type (empty for a type not served or a URL that
    // is not valid): scheme by type, host name without its trailing dot, the port, and the
    // TXT "path" when it is an absolute path (else "/").
    static QUrl serverURL(const QString &type, const QString &hostName, int port,
                          const QMap<QByteArray, QByteArray> &txt);

    // Starts the three searches (done once, by the constructor).
    void loadView();
    bool searchForServicesOfTypeInDomain(const QString &type, const QString &domain);
    void sortAndUpdateUI();
    TableView *tableView() const { return m_table; }
    // The services listed for a type.
    QList<NetService *> netServices(const QString &type) const { return m_netServices.value(type); }
    bool isSearching() const;

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    int numberOfSectionsInTableView(TableView *tableView) override;
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    QString tableViewTitleForHeaderInSection(TableView *tableView, int section) override;
    bool tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;

    void netServiceBrowserDidFindServiceMoreComing(NetService *service, bool moreComing);
    void netServiceBrowserDidRemoveServiceMoreComing(NetService *service, bool moreComing);
    void netServiceDidResolveAddress(NetService *service);
    void netServiceDidNotResolve(NetService *service);
    void stopSearches();

    ServiceDiscovery *m_discovery;
    QHash<QString, QList<NetService *>> m_netServices;
    // The searches by type; a stopped search stays, owning the services still listed.
    QHash<QString, NetServiceBrowser *> m_netServiceBrowsers;
    QPointer<NetService> m_resolving;
    BonjourBrowserControllerDelegate *m_delegate = nullptr;
    TableView *m_table;
};

} // namespace zembo
