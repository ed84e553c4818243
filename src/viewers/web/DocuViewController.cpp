#include "viewers/web/DocuViewController.h"

#include "core/helpers/URLOperations.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Toolbar.h"
#include "platform/web/TouchWebView.h"
#include "platform/web/WebProxyGate.h"
#include "viewers/image/PrintFileOutput.h"
#include "viewers/image/ViewerFileActions.h"
#include "viewers/web/DocuViewFileScheme.h"
#include "viewers/web/DocuViewLinkTap.h"
#include "viewers/web/DocuViewPage.h"
#include "viewers/web/DocuViewPrintPageRenderer.h"
#include "viewers/web/DocuViewRequestGuard.h"
#include "viewers/web/WebArchive.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QPropertyAnimation>
#include <QTemporaryDir>
#include <QTouchEvent>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <unistd.h>

namespace zembo {

namespace {

constexpr int barsMs = 500;
constexpr int clickCheckMs = 500;

bool isShownScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("file") || scheme == QLatin1String("data") ||
           scheme == QLatin1String("about") || scheme == QLatin1String(WebArchive::scheme) ||
           scheme == QLatin1String(DocuViewFileScheme::scheme);
}

bool isWebArchive(const QString &path)
{
    return path.endsWith(QLatin1String(".webarchive"), Qt::CaseInsensitive);
}

} // namespace

DocuViewController::DocuViewController(const QString &filePath, QWidget *parent)
    : DocuViewController(QFile::encodeName(filePath), parent)
{}

DocuViewController::DocuViewController(const QByteArray &filePath, QWidget *parent)
    : Screen(parent), m_pathBytes(filePath), m_filePath(QFile::decodeName(filePath)),
      m_url(URLOperations::fileURLWithPathBytes(filePath))
{
    build();
}

DocuViewController::DocuViewController(const QUrl &url, QWidget *parent) : Screen(parent), m_url(url)
{
    build();
}

DocuViewController::~DocuViewController()
{
    // The page goes before its profile.
    delete m_webView;
    delete m_page;
}

bool DocuViewController::isUnrenderable(const QString &path)
{
    return isUnrenderable(QFile::encodeName(path));
}

bool DocuViewController::isUnrenderable(const QByteArray &path)
{
    static const QStringList suffixes = {"doc",  "docx", "xls",   "xlsx",    "ppt",
                                         "pptx", "key",  "pages", "numbers", "rtf"};
    const QString name = QFileInfo(QFile::decodeName(path)).fileName();
    if (suffixes.contains(QFileInfo(name).suffix().toLower()))
        return true;
    if (isWebArchive(name))
        return false;
    // The type by name and content, the content read from the file the bytes name. The
    // engine shows pages, text, pictures and PDF documents; anything else it would only
    // download, leaving an empty page.
    QFile file;
    const QMimeDatabase types;
    const QMimeType type = RegularFile::open(file, path, RegularFile::Links::Follow)
                               ? types.mimeTypeForFileNameAndData(name, &file)
                               : types.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    static const QStringList shown = {"text/plain",      "text/html",       "application/xhtml+xml",
                                      "application/xml", "image/png",       "image/jpeg",
                                      "image/gif",       "image/bmp",       "image/webp",
                                      "image/svg+xml",   "image/x-icon",    "image/vnd.microsoft.icon",
                                      "application/pdf", "application/json"};
    for (const QString &s : shown) {
        if (type.inherits(s))
            return false;
    }
    return true;
}

bool DocuViewController::isOwnDocument(const QUrl &url) const
{
    return !m_pathBytes.isEmpty() && URLOperations::localPathBytes(url) == m_pathBytes;
}

void DocuViewController::build()
{
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    m_navBar = new NavigationBar(this);
    m_doneButton = BarItem::systemItem(BarItem::SystemDone, this);
    connect(m_doneButton, &BarItem::triggered, this, &DocuViewController::doneAction);
    pushItem(QString());
    connect(m_navBar, &NavigationBar::backRequested, this, &DocuViewController::popItem);
    // Grey shows on light and dark bars alike.
    m_spinner = new ActivityIndicatorView(m_navBar, Qt::gray);
    m_spinner->resize(24, 24);

    m_toolbar = new Toolbar(this);
    m_bookmarksItem = BarItem::systemItem(BarItem::SystemBookmarks, this);
    m_bookmarksItem->setEnabled(ViewerFileActions::bookmarksAvailable());
    connect(m_bookmarksItem, &BarItem::triggered, this, &DocuViewController::showBookmarks);
    QList<BarItem *> items;
    if (ViewerFileActions::printingAvailable()) {
        m_printerItem = new BarItem(QIcon::fromTheme("document-print"), localizedString("Print"), this);
        connect(m_printerItem, &BarItem::triggered, this, &DocuViewController::printAction);
        items << m_printerItem;
    }
    items << BarItem::flexibleSpace(this) << m_bookmarksItem;
    m_toolbar->setItems(items);
    m_navFade = new QGraphicsOpacityEffect(m_navBar);
    m_navFade->setOpacity(1.0);
    m_navBar->setGraphicsEffect(m_navFade);
    m_toolFade = new QGraphicsOpacityEffect(m_toolbar);
    m_toolFade->setOpacity(1.0);
    m_toolbar->setGraphicsEffect(m_toolFade);

    // The page's place shows white (a page's own background) until the page draws.
    m_webView = new TouchWebView(this);
    m_webView->setAutoFillBackground(true);
    QPalette white = m_webView->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_webView->setPalette(white);
    m_webView->setTouchDelegate(this);
    m_webView->installEventFilter(this);
    m_clickCheck = new DelayedCall(this);
    // The screen shows at once, spinning; the web engine (whose first start takes a while on
    // the main thread) starts once the screen has been drawn.
    setSpinning(true);
    layoutViews();
}

void DocuViewController::startEngineSoon()
{
    if (m_engineQueued)
        return;
    m_engineQueued = true;
    QMetaObject::invokeMethod(this, &DocuViewController::startEngine, Qt::QueuedConnection);
}

void DocuViewController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    startEngineSoon();
}

void DocuViewController::paintEvent(QPaintEvent *event)
{
    Screen::paintEvent(event);
    // Shown on its own (not presented by another screen, which says when it has appeared).
    if (!presentingScreen())
        startEngineSoon();
}

DocuViewPage *DocuViewController::page()
{
    startEngine();
    return m_page;
}

void DocuViewController::startEngine()
{
    if (m_page)
        return;
    // Cookies, cache and local storage in memory only. The profile starts the web engine:
    // the sandbox switch for root is set before it.
    TouchWebView::prepareEnvironment();
    m_profile = new QWebEngineProfile(this);
    TouchWebView::engineStarted();
    QWebEngineSettings *settings = m_profile->settings();
    // A local page shows its own pictures, style sheets and frames; the request guard serves
    // them as origins of their own, so its scripts read no file.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    // The page process runs without its sandbox as root: no page runs scripts then, local
    // documents included.
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, !m_scriptsOff);
    // No page makes peer connections: the engine sends WebRTC's UDP through a proxy only (the
    // only one carries none, see TouchWebView), and the documents a page loads (its frames
    // included) find no constructor that would reach relay servers over TCP. The first empty
    // document of a frame a script makes gets no script of the viewer (the engine runs none
    // there); its relays over TCP go through the proxy gate, which lets none through (a relay
    // names no viewer in a user agent).
    QWebEngineScript noPeers;
    noPeers.setName(QStringLiteral("zembo-no-peer-connections"));
    noPeers.setInjectionPoint(QWebEngineScript::DocumentCreation);
    noPeers.setWorldId(QWebEngineScript::MainWorld);
    noPeers.setRunsOnSubFrames(true);
    noPeers.setSourceCode(
        QStringLiteral("delete window.RTCPeerConnection; delete window.webkitRTCPeerConnection;"));
    m_profile->scripts()->insert(noPeers);
    m_guard = new DocuViewRequestGuard(this);
    // The proxy gate lets this viewer's requests through to its own destinations only: they
    // name the viewer in their user agent.
    m_profile->setHttpUserAgent(m_profile->httpUserAgent() + QLatin1Char(' ') +
                                QString::fromLatin1(WebProxyGate::userAgentMark(m_guard)));
    m_profile->setUrlRequestInterceptor(m_guard);
    m_archiveHandler = new WebArchiveSchemeHandler(this);
    m_profile->installUrlSchemeHandler(WebArchive::scheme, m_archiveHandler);
    m_profile->installUrlSchemeHandler(DocuViewFileScheme::scheme, new DocuViewFileScheme(this));
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *download) { download->cancel(); });

    m_page = new DocuViewPage(m_profile, this);
    // A page without a background of its own is drawn on white, as browsers draw it.
    m_page->setBackgroundColor(Qt::white);
    m_page->setNavigationRule([this](const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) {
        return acceptNavigation(url, int(type), isMainFrame);
    });
    m_webView->setPage(m_page);
    m_linkTap = new DocuViewLinkTap(m_page, this);
    connect(m_linkTap, &DocuViewLinkTap::heldLinkTapped, this, [this](const QUrl &url) {
        // The engine's own load of another application's link, just after it ended the page's
        // navigation there, can reach neither the navigation rule nor that application: a
        // tapped one is handed over here, as the rule hands over one answered before it asked.
        if (!isShownScheme(url.scheme())) {
            QDesktopServices::openUrl(url);
            return;
        }
        m_followedTap = url;
        m_page->load(url);
    });
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            m_loading = true;
            setSpinning(true);
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            loadingEnded(true, 0, QString());
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            loadingEnded(false, info.errorCode(), QStringLiteral("%1").arg(int(info.errorDomain())));
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            loadingEnded(false, 0, QString());
            break;
        }
    });
    // However the load ended, the spinner stops with it.
    connect(m_page, &QWebEnginePage::loadFinished, this, [this] {
        m_loading = false;
        setSpinning(false);
    });
    connect(m_page, &QWebEnginePage::titleChanged, this, [this](const QString &title) {
        if (!m_loading && !m_items.isEmpty() && !title.isEmpty())
            m_items.last()->setTitle(title);
    });
    load();
}

void DocuViewController::load()
{
    if (!m_pathBytes.isEmpty()) {
        m_guard->setShowingLocalPage(true);
        if (isWebArchive(m_filePath) && loadArchive(m_pathBytes))
            return;
        auto showMessage = [this](const QString &message) {
            m_page->setHtml(
                QStringLiteral(
                    "<html><body style='font-family:sans-serif;margin:2em'><p>%1</p></body></html>")
                    .arg(message.toHtmlEscaped()));
        };
        if (isUnrenderable(m_pathBytes) || isWebArchive(m_filePath)) {
            showMessage(localizedString("This document cannot be shown here. Use Open with... to "
                                        "choose another application."));
            return;
        }
        // The page reader is given only a regular file (checked without waiting): it would
        // wait for ever on a FIFO, and read a device without end.
        QString refusal;
        const int fd =
            RegularFile::openForReading(m_pathBytes, RegularFile::Links::Follow, nullptr, &refusal);
        if (fd < 0) {
            QString message =
                localizedStringWithArgument("%@ cannot be opened: %@", QFileInfo(m_filePath).fileName());
            showMessage(message.replace(message.lastIndexOf(QLatin1String("%@")), 2, refusal));
            return;
        }
        ::close(fd);
        // By its file URL, whose path keeps the name's bytes percent-encoded.
        m_page->load(m_url);
    } else if (m_url.isValid()) {
        m_guard->setShowingLocalPage(m_url.isLocalFile());
        m_page->load(m_url);
    }
}

bool DocuViewController::loadArchive(const QByteArray &path)
{
    // An archive is shown from its own resources, nothing from the network.
    std::shared_ptr<const WebArchive> archive = WebArchive::load(path);
    if (!archive)
        return false;
    m_archiveHandler->setArchive(archive);
    m_guard->setArchive(archive);
    m_guard->setShowingLocalPage(true);
    m_page->load(archive->mainURL());
    return true;
}

bool DocuViewController::acceptNavigation(const QUrl &url, int type, bool isMainFrame)
{
    if (!isMainFrame)
        return true;
    m_linkClicked = true;
    m_guard->allowNavigationTo(QUrl());
    // The viewer's own load of a link the user tapped while its navigation waited.
    const bool followed = m_followedTap.isValid() && url == m_followedTap;
    m_followedTap.clear();
    const bool clicked = followed || type == QWebEnginePage::NavigationTypeLinkClicked;
    const bool shown = isShownScheme(url.scheme());
    const bool local = DocuViewRequestGuard::isLocalScheme(url.scheme());
    // Without scripts only the user activates a link; with them a script's click or navigation
    // has the same type, so a link counts as the user's only when it is the one tapped. That
    // matters where a page would reach outside: another application, the network from a local
    // page, or an archive the viewer shows itself.
    bool byUser = followed || (clicked && m_scriptsOff);
    const bool reachesOut = !shown || (m_guard->isShowingLocalPage() && !local) ||
                            (isWebArchive(url.path()) && url.isLocalFile());
    if (clicked && !byUser && reachesOut) {
        switch (m_linkTap->verdict(url)) {
        case DocuViewLinkTap::Verdict::Tapped:
            byUser = true;
            break;
        case DocuViewLinkTap::Verdict::Pending:
            return false; // followed by the viewer once the page tells it was the tapped link
        case DocuViewLinkTap::Verdict::Refused:
            break;
        }
    }
    if (!shown) {
        // Only a link the user tapped goes to the desktop's handler; the page stays.
        if (byUser)
            QDesktopServices::openUrl(url);
        return false;
    }
    const QUrl current = m_page->url();
    if (m_guard->isShowingLocalPage() && !local && !byUser && type != QWebEnginePage::NavigationTypeTyped)
        return false;
    if (local)
        m_guard->setShowingLocalPage(true);
    else if (byUser)
        m_guard->allowNavigationTo(url);
    if (isWebArchive(url.path())) {
        if (!url.isLocalFile())
            return true;
        // The engine cannot read an archive: the viewer shows a clicked one from itself.
        if (byUser) {
            QPointer<DocuViewController> self(this);
            runAfter(0, this, [self, path = URLOperations::localPathBytes(url)] {
                if (self)
                    self->loadArchive(path);
            });
        }
        return false;
    }
    if (!clicked || m_loading || current.path().isEmpty() || url.path().isEmpty())
        return true;
    if (current.path() == url.path() && current.query() == url.query())
        return true;
    pushItem(localizedString("Loading..."));
    if (url.isLocalFile() && current.isLocalFile()) {
        // Local pages may not open other files themselves: the viewer loads the document
        // the user chose.
        QPointer<DocuViewController> self(this);
        runAfter(0, this, [self, url] {
            if (!self)
                return;
            // A file that cannot be read ends the load here: the engine, asked to load it while
            // it still winds down the refused link, could drop that load and leave the page
            // taking no clicks.
            QString refusal;
            const QByteArray path = URLOperations::localPathBytes(url);
            const int fd = RegularFile::openForReading(path, RegularFile::Links::Follow, nullptr, &refusal);
            if (fd < 0) {
                ZLOG("%s cannot be opened: %s", path.constData(), qPrintable(refusal));
                self->loadingEnded(false, 0, QString());
                return;
            }
            ::close(fd);
            self->m_page->load(url);
        });
        return false;
    }
    return true;
}

void DocuViewController::pushItem(const QString &title)
{
    auto *item = new NavigationItem(this);
    item->setTitle(title);
    item->setRightBarButtonItem(m_doneButton);
    m_items.append(item);
    m_navBar->setItems(item, m_items.size() > 1 ? m_items.at(m_items.size() - 2) : nullptr);
}

void DocuViewController::popItem()
{
    if (m_items.size() <= 1 || !m_page)
        return;
    const QUrl current = m_page->url();
    if (current.toString() == QLatin1String("about:blank")) {
        load();
    } else if (!isOwnDocument(current)) {
        m_page->triggerAction(QWebEnginePage::Back);
    }
    m_items.takeLast()->deleteLater();
    m_navBar->setItems(m_items.last(), m_items.size() > 1 ? m_items.at(m_items.size() - 2) : nullptr);
}

void DocuViewController::loadingEnded(bool ok, int code, const QString &domain)
{
    // A failed load ends loading too: later clicks push their items again.
    m_loading = false;
    setSpinning(false);
    const QUrl shown = m_page->url();
    m_guard->setShowingLocalPage(shown.isEmpty() || DocuViewRequestGuard::isLocalScheme(shown.scheme()));
    if (!ok) {
        if (code != 0)
            ZLOG("Error %d in domain %s", code, qPrintable(domain));
        emit loadEnded(false);
        return;
    }
    if (!m_page->title().isEmpty() && m_page->title() != shown.toString())
        m_items.last()->setTitle(m_page->title());
    if (m_showVersion && isOwnDocument(shown)) {
        const QString version =
            QStringLiteral("%1 %2").arg(localizedString("Version"), QCoreApplication::applicationVersion());
        const QString argument =
            QString::fromUtf8(QJsonDocument(QJsonArray{version}).toJson(QJsonDocument::Compact));
        if (m_scriptsOff) {
            // The page's own script does not run: the viewer fills the element in, from a
            // script world of its own.
            m_page->runJavaScript(
                QStringLiteral("(function (v) { const e = document.getElementById('version'); "
                               "if (e) e.textContent = v; })(%1[0]);")
                    .arg(argument),
                QWebEngineScript::ApplicationWorld);
        } else {
            m_page->runJavaScript(QStringLiteral("setVersion(%1[0]);").arg(argument));
        }
    }
    emit loadEnded(true);
}

void DocuViewController::setSpinning(bool on)
{
    // The spinner is seen only while a load runs.
    if (on)
        m_spinner->startAnimating();
    else
        m_spinner->stopAnimating();
    m_spinner->setVisible(on);
}

void DocuViewController::layoutViews()
{
    const QRect bounds = rect();
    const int barHeight = m_navBar->sizeHint().height();
    const int toolHeight = m_toolbar->sizeHint().height();
    m_navBar->setGeometry(0, 0, bounds.width(), barHeight);
    m_toolbar->setGeometry(0, bounds.height() - toolHeight, bounds.width(), toolHeight);
    m_spinner->move(bounds.width() - 110, (barHeight - m_spinner->height()) / 2);
    if (m_fullScreen)
        m_webView->setGeometry(bounds);
    else
        m_webView->setGeometry(0, barHeight, bounds.width(), bounds.height() - barHeight - toolHeight);
    m_navBar->raise();
    m_toolbar->raise();
}

void DocuViewController::resizeEvent(QResizeEvent *event)
{
    Screen::resizeEvent(event);
    layoutViews();
}

bool DocuViewController::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::ChildAdded || type == QEvent::ChildPolished) {
        // The page's input widget appears once the page is shown.
        if (QWidget *input = m_webView->focusProxy())
            input->installEventFilter(this);
    }
    if (watched == m_webView->focusProxy())
        noteInput(event);
    return Screen::eventFilter(watched, event);
}

void DocuViewController::noteInput(QEvent *event)
{
    if (!m_linkTap)
        return;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        m_linkTap->pressed();
        break;
    case QEvent::MouseButtonRelease:
        m_linkTap->released(static_cast<QMouseEvent *>(event)->position());
        break;
    case QEvent::TouchEnd: {
        const auto *touch = static_cast<QTouchEvent *>(event);
        if (!touch->points().isEmpty())
            m_linkTap->released(touch->points().first().position());
        break;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            m_linkTap->keyActivated();
        break;
    }
    default:
        break;
    }
}

void DocuViewController::doubleTapped()
{
    m_linkClicked = false;
    m_clickCheck->start(clickCheckMs, [this] { checkForClickedLink(); });
}

void DocuViewController::checkForClickedLink()
{
    if (!m_linkClicked)
        showHideBars();
}

void DocuViewController::showHideBars()
{
    m_fullScreen = !m_fullScreen;
    const double target = m_fullScreen ? 0.0 : 1.0;
    if (!m_fullScreen) {
        m_navBar->show();
        m_toolbar->show();
    }
    for (QGraphicsOpacityEffect *effect : {m_navFade, m_toolFade}) {
        auto *animation = new QPropertyAnimation(effect, "opacity", this);
        animation->setDuration(barsMs);
        animation->setEndValue(target);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    if (m_fullScreen) {
        QPointer<DocuViewController> self(this);
        runAfter(barsMs, this, [self] {
            if (self && self->m_fullScreen) {
                self->m_navBar->hide();
                self->m_toolbar->hide();
            }
        });
    }
    layoutViews();
}

void DocuViewController::doneAction()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
    setSpinning(false);
    dismissScreen(true);
}

void DocuViewController::showBookmarks()
{
    if (!m_url.isValid())
        return;
    auto *actions = new ViewerFileActions(this, {});
    actions->showBookmarkForURL(m_url, m_items.last()->title());
    actions->deleteLater();
}

void DocuViewController::printAction()
{
    if (!m_page)
        return;
    if (std::unique_ptr<QPrinter> injected = ViewerFileActions::injectedPrinter()) {
        runPrint(std::shared_ptr<QPrinter>(std::move(injected)));
        return;
    }
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(m_items.last()->title());
    printer->setDuplex(QPrinter::DuplexLongSide);
    auto *panel = new QPrintDialog(printer.get(), this);
    panel->setOption(QAbstractPrintDialog::PrintPageRange, true);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<DocuViewController> self(this);
    connect(panel, &QDialog::finished, this, [self, printer](int result) {
        if (self && result == QDialog::Accepted)
            self->runPrint(printer);
    });
    panel->open();
}

void DocuViewController::runPrint(std::shared_ptr<QPrinter> printer)
{
    auto folder = std::make_shared<QTemporaryDir>();
    const QString pdf = folder->filePath(QStringLiteral("page.pdf"));
    const QString title = m_items.last()->title();
    QPointer<DocuViewController> self(this);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        connect(m_page, &QWebEnginePage::pdfPrintingFinished, this,
                [self, folder, pdf, printer, title, connection](const QString &path, bool ok) {
                    if (path != pdf)
                        return;
                    QObject::disconnect(*connection);
                    runInBackground([self, folder, pdf, printer, title, ok] {
                        DocuViewPrintPageRenderer renderer;
                        renderer.setJobTitle(title);
                        // As root, a file printed into is written privately, then placed safely.
                        PrintFileOutput output(*printer);
                        const bool completed =
                            ok && output.isReady() && renderer.printPDF(*printer, pdf) && output.place();
                        const int code = int(printer->printerState());
                        runOnMain([self, completed, code, title] {
                            if (!self)
                                return;
                            AlertRequest alert;
                            alert.cancelButtonTitle = localizedString("Close");
                            if (completed) {
                                alert.message = localizedString("Printing of %@ completed successfully.")
                                                    .replace(QLatin1String("%@"), title);
                            } else {
                                alert = AlertRequest::error(
                                    localizedString("Printing failed due to error in domain %@ with error "
                                                    "code %u.")
                                        .replace(QLatin1String("%@"), QStringLiteral("QPrinter"))
                                        .replace(QLatin1String("%u"), QString::number(code)));
                            }
                            AlertPresenter::shared().present(alert, self, [](const AlertAnswer &) {});
                            emit self->printFinished(completed);
                        });
                    });
                });
    m_page->printToPdf(pdf, printer->pageLayout());
}

} // namespace zembo
