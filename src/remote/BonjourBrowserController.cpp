/*
 * Lists the file servers that announce themselves on the local network and turns a tapped one into
 * a URL. The constructor starts a browser for each service type; their reports fill m_netServices,
 * whose lists are the sections of the table. A tap resolves the service, and its host, port and
 * TXT record go through serverURL to the delegate. The lists hold plain pointers, so a service
 * reported as removed has to leave them within that report.
 */
#include "remote/BonjourBrowserController.h"

#include "core/store/StoreServices.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/net/NetService.h"
#include "platform/net/NetServiceBrowser.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "remote/BonjourBrowserControllerDelegate.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace zembo {

namespace {
constexpr double kResolveTimeout = 10;

// Matched by index to serviceTypes(): section 0 is "_ftp._tcp." and "FTP Servers". A change of
// order or number has to be made in both.
const char *const kSectionTitles[] = {"FTP Servers", "WebDAV Servers", "Secure WebDAV Servers"};

QString scheme(const QString &type)
{
    // The comparison is exact, so callers pass a type through sectionType first. An empty result
    // marks an unsupported type.
    if (type == QLatin1String("_ftp._tcp."))
        return QStringLiteral("ftp");
    if (type == QLatin1String("_webdav._tcp."))
        return QStringLiteral("http");
    if (type == QLatin1String("_webdavs._tcp."))
        return QStringLiteral("https");
    return {};
}

// The network writes types with a trailing dot; the sections are keyed that way.
QString sectionType(QString type)
{
    // "_FTP._tcp" becomes "_ftp._tcp.".
    if (!type.endsWith(QLatin1Char('.')))
        type += QLatin1Char('.');
    return type.toLower();
}

QImage fileServerImage()
{
    // The result of the first call is kept, a null image included, so imageNamed has to be set
    // before the first cell is made for the icon to appear.
    static const QImage image = [] {
        const auto &imageNamed = StoreServices::shared().imageNamed;
        return imageNamed ? imageNamed(QStringLiteral("Bookmarks-FileServer.png")) : QImage();
    }();
    return image;
}
} // namespace

BonjourBrowserController::BonjourBrowserController(ServiceDiscovery *discovery, QWidget *parent)
    : Screen(parent), m_discovery(discovery ? discovery : ServiceDiscovery::shared()),
      m_table(new TableView(TableView::Plain, this))
{
    setObjectName(QStringLiteral("BonjourBrowserController"));
    setTitle(localizedString("Bonjour"));
    for (const QString &type : serviceTypes())
        m_netServices.insert(type, {});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    m_table->setEditing(false, false);
    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    // Comes last: starting a search reloads the table, which needs its data source, and reports go
    // into the lists prepared above.
    loadView();
}

BonjourBrowserController::~BonjourBrowserController()
{
    stopSearches();
    // The table is a child widget, destroyed only after this class's own part of the object is
    // gone, so it must not go on pointing here.
    m_table->setDataSource(nullptr);
    m_table->setDelegate(nullptr);
}

QStringList BonjourBrowserController::serviceTypes()
{
    // The order here gives the section numbers of the table.
    return {QStringLiteral("_ftp._tcp."), QStringLiteral("_webdav._tcp."), QStringLiteral("_webdavs._tcp.")};
}

QUrl BonjourBrowserController::serverURL(const QString &type, const QString &hostName, int port,
                                         const QMap<QByteArray, QByteArray> &txt)
{
    // For "_webdav._tcp", "nas.local.", 8080 and a path entry of "/dav" the result has the scheme
    // http, the host nas.local, the port 8080 and the path /dav.
    const QString s = scheme(sectionType(type));
    if (s.isEmpty())
        return {};
    QString host = hostName;
    // "nas.local." names the same host as "nas.local", but certificate checks see the dot.
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    QUrl url;
    url.setScheme(s);
    // In strict mode an invalid host leaves the URL without one, and the check at the end then
    // returns an empty URL.
    url.setHost(host, QUrl::StrictMode);
    if (port >= 0 && port <= 65535)
        url.setPort(port);
    const QString path = QString::fromUtf8(txt.value("path"));
    // A missing path, or one without a leading slash, becomes "/". Decoded mode takes a percent
    // sign in the record literally, not as the start of an escape.
    url.setPath(path.startsWith(QLatin1Char('/')) ? path : QStringLiteral("/"), QUrl::DecodedMode);
    // A port out of range was never set, so the URL alone could still look valid; that is why the
    // port is tested again.
    if (!url.isValid() || url.host().isEmpty() || port < 0 || port > 65535)
        return {};
    return url;
}

void BonjourBrowserController::loadView()
{
    for (const QString &type : serviceTypes())
        searchForServicesOfTypeInDomain(type, QStringLiteral("local"));
}

bool BonjourBrowserController::searchForServicesOfTypeInDomain(const QString &type, const QString &domain)
{
    const QString key = sectionType(type);
    // A repeated search starts from an empty section. On the first one take gives null, which
    // delete accepts, so both cases run the same way.
    m_netServices[key].clear();
    delete m_netServiceBrowsers.take(key);
    auto *browser = new NetServiceBrowser(m_discovery, this);
    m_netServiceBrowsers.insert(key, browser);
    // Connected before the search starts, so that a report made during the call is not lost.
    connect(browser, &NetServiceBrowser::didFindServiceMoreComing, this,
            &BonjourBrowserController::netServiceBrowserDidFindServiceMoreComing);
    connect(browser, &NetServiceBrowser::didRemoveServiceMoreComing, this,
            &BonjourBrowserController::netServiceBrowserDidRemoveServiceMoreComing);
    const bool started = browser->searchForServicesOfTypeInDomain(type, domain);
    m_table->reloadData();
    return started;
}

bool BonjourBrowserController::isSearching() const
{
    return std::any_of(m_netServiceBrowsers.begin(), m_netServiceBrowsers.end(),
                       [](const NetServiceBrowser *b) { return b->isSearching(); });
}

void BonjourBrowserController::sortAndUpdateUI()
{
    for (QList<NetService *> &list : m_netServices)
        std::stable_sort(list.begin(), list.end(), [](const NetService *a, const NetService *b) {
            return a->localizedCaseInsensitiveCompareByName(*b) < 0;
        });
    m_table->reloadData();
}

void BonjourBrowserController::viewWillAppear(bool) {}

void BonjourBrowserController::viewDidAppear(bool) {}

void BonjourBrowserController::viewWillDisappear(bool)
{
    stopSearches();
}

void BonjourBrowserController::stopSearches()
{
    // Runs when the screen disappears and again when it is destroyed, so a second run must do no
    // harm; m_resolving is null by then.
    for (NetServiceBrowser *browser : std::as_const(m_netServiceBrowsers))
        browser->stop();
    if (m_resolving)
        m_resolving->stop();
    m_resolving = nullptr;
}

// ---------------------------------------------------------------- table

int BonjourBrowserController::numberOfSectionsInTableView(TableView *)
{
    return int(serviceTypes().size());
}

int BonjourBrowserController::tableViewNumberOfRowsInSection(TableView *, int section)
{
    // An unknown section gives an empty type, which has no list, and so 0 rows.
    return int(m_netServices.value(serviceTypes().value(section)).size());
}

TableViewCell *BonjourBrowserController::tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath p)
{
    TableViewCell *cell = tableView->dequeueReusableCellWithIdentifier(QStringLiteral("FolderChoiceCell"));
    if (!cell)
        cell = new TableViewCell(TableViewCell::StyleDefault, QStringLiteral("FolderChoiceCell"));
    // value() gives null for a row or section out of range, and the cell then shows an empty name.
    const NetService *service = m_netServices.value(serviceTypes().value(p.section)).value(p.row);
    const QString name = service ? service->name() : QString();
    // Names come from the network: shown as they are, never as markup.
    cell->setFittedText(name);
    const QImage image = fileServerImage();
    if (!image.isNull())
        cell->imageView()->setPixmap(QPixmap::fromImage(image));
    // A dequeued cell still has what its last row set, so the accessories are set each time, like
    // the text.
    cell->setAccessoryType(TableViewCell::AccessoryNone);
    cell->setEditingAccessoryType(TableViewCell::AccessoryNone);
    return cell;
}

QString BonjourBrowserController::tableViewTitleForHeaderInSection(TableView *, int section)
{
    if (section < 0 || section >= int(std::size(kSectionTitles)))
        return {};
    return localizedString(kSectionTitles[section]);
}

bool BonjourBrowserController::tableViewCanEditRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

EditingStyle BonjourBrowserController::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    return EditingStyle::None;
}

void BonjourBrowserController::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath p)
{
    NetService *service = m_netServices.value(serviceTypes().value(p.section)).value(p.row);
    // Done before the checks, so the row does not stay highlighted when the tap leads to nothing.
    tableView->deselectRowAtIndexPath(p, false);
    if (!service || !isSearching())
        return;
    // One resolve at a time: a tap restarts it, on the service tapped last.
    if (m_resolving && m_resolving != service)
        m_resolving->stop();
    m_resolving = service;
    // A second tap on the same service would otherwise add a second pair of connections, and one
    // result would be handled twice.
    disconnect(service, &NetService::didResolveAddress, this, nullptr);
    disconnect(service, &NetService::didNotResolve, this, nullptr);
    connect(service, &NetService::didResolveAddress, this,
            &BonjourBrowserController::netServiceDidResolveAddress);
    connect(service, &NetService::didNotResolve, this,
            [this](NetService *s, int) { netServiceDidNotResolve(s); });
    service->resolveWithTimeout(kResolveTimeout);
}

// ---------------------------------------------------------------- discovery reports

void BonjourBrowserController::netServiceBrowserDidFindServiceMoreComing(NetService *service, bool moreComing)
{
    m_netServices[sectionType(service->type())] << service;
    // Reports come in batches: three with moreComing true, true and false sort and reload the
    // table once, after the last.
    if (!moreComing)
        sortAndUpdateUI();
}

void BonjourBrowserController::netServiceBrowserDidRemoveServiceMoreComing(NetService *service,
                                                                           bool moreComing)
{
    service->stop();
    // Neither the lists nor m_resolving may still refer to the service afterwards, or a later tap
    // or reload would use it.
    for (QList<NetService *> &list : m_netServices)
        list.removeAll(service);
    if (m_resolving == service)
        m_resolving = nullptr;
    if (!moreComing)
        sortAndUpdateUI();
}

void BonjourBrowserController::netServiceDidResolveAddress(NetService *service)
{
    // Cleared only for the current service: a later tap may already have put another one there.
    if (m_resolving == service)
        m_resolving = nullptr;
    service->stop();
    const QString type = sectionType(service->type());
    if (scheme(type).isEmpty()) {
        ZLOG("unsupported NSNetServices type: %s", qUtf8Printable(type));
        return;
    }
    const QUrl url = serverURL(type, service->hostName(), service->port(), service->txtRecordData());
    // serverURL answers with an empty URL when host, port or type make no usable one; the delegate
    // then hears nothing.
    if (url.isEmpty()) {
        ZLOG("Service '%s' resolved to no valid URL (host '%s', port %d).", qUtf8Printable(service->name()),
             qUtf8Printable(service->hostName()), service->port());
        return;
    }
    ZLOG("Service URL:%s", qUtf8Printable(url.toString()));
    // The delegate closes this screen: it hears from the event loop, not from inside the
    // service's report, and not at all once the screen is gone.
    QTimer::singleShot(0, this, [this, url] {
        // Tested when the timer fires, since the delegate may have been changed after the resolve
        // ended.
        if (m_delegate)
            m_delegate->connectToURLWithPassword(url, QString());
    });
}

void BonjourBrowserController::netServiceDidNotResolve(NetService *service)
{
    if (m_resolving == service)
        m_resolving = nullptr;
    // The service stays in its list, so its row remains and can be tapped for another try.
    service->stop();
    m_table->reloadData();
}

} // namespace zembo
