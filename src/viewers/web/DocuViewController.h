#pragma once

#include <unistd.h>

#include "platform/ui/Screen.h"
#include "platform/web/TouchViewDelegate.h"

#include <QList>
#include <QPointer>
#include <QUrl>

#include <memory>

class QGraphicsOpacityEffect;
class QPrinter;
class QWebEngineProfile;

namespace zembo {

class ActivityIndicatorView;
class BarItem;
class DelayedCall;
class DocuViewLinkTap;
class DocuViewPage;
class DocuViewRequestGuard;
class WebArchiveSchemeHandler;
class NavigationBar;
class NavigationItem;
class Toolbar;
class TouchWebView;

// The web document viewer: a local document (or a URL) in a web view under its own
// navigation bar (one item per followed link, back through them) and toolbar (printer,
// Bookmarks). A double tap that follows no link fades the bars. Local documents are kept
// from other local files and from the network (see DocuViewRequestGuard); storage lives in
// memory only.
class DocuViewController : public Screen, public TouchViewDelegate
{
    Q_OBJECT
public:
    explicit DocuViewController(const QString &filePath, QWidget *parent = nullptr);
    // A local document given as the bytes the system sees (a name need not be UTF-8).
    explicit DocuViewController(const QByteArray &filePath, QWidget *parent = nullptr);
    explicit DocuViewController(const QUrl &url, QWidget *parent = nullptr);
    ~DocuViewController() override;

    void setShowVersion(bool show) { m_showVersion = show; }
    bool showVersion() const { return m_showVersion; }

    NavigationBar *navBar() const { return m_navBar; }
    Toolbar *toolbar() const { return m_toolbar; }
    TouchWebView *webView() const { return m_webView; }
    // The page; made (the web engine started) on first use, else once the screen is drawn.
    DocuViewPage *page();
    BarItem *printerItem() const { return m_printerItem; }
    BarItem *doneButton() const { return m_doneButton; }
    QList<NavigationItem *> navigationItems() const { return m_items; }
    bool isLoading() const { return m_loading; }
    bool isFullScreen() const { return m_fullScreen; }
    ActivityIndicatorView *activityIndicator() const { return m_spinner; }
    double navigationBarExtension() const { return 0; }

    void viewDidAppear(bool animated) override;

    void doneAction();
    void printAction();
    void showBookmarks();
    void doubleTapped() override;
    void checkForClickedLink();
    void showHideBars();
    // The back button of navBar.
    void popItem();

    // Types WebEngine does not render show this note instead.
    static bool isUnrenderable(const QString &path);
    static bool isUnrenderable(const QByteArray &path);

signals:
    // A load ended (ok false: failed).
    void loadEnded(bool ok);
    void printFinished(bool completed);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    // The web engine's part: the profile, its guard and schemes, the page, the first load.
    void startEngineSoon();
    void startEngine();
    void load();
    // Shows the web archive at path; false when it is none.
    bool loadArchive(const QByteArray &path);
    // Whether url names the local document this viewer was opened on.
    bool isOwnDocument(const QUrl &url) const;
    void layoutViews();
    void setSpinning(bool on);
    bool acceptNavigation(const QUrl &url, int type, bool isMainFrame);
    // A press, release or key on the page's input widget.
    void noteInput(QEvent *event);
    void pushItem(const QString &title);
    void loadingEnded(bool ok, int code, const QString &domain);
    void runPrint(std::shared_ptr<QPrinter> printer);

    QByteArray m_pathBytes; // the local document, as the system names it
    QString m_filePath;     // its text, for messages
    QUrl m_url;             // what is loaded: the document's file URL (bytes percent-encoded) or an address
    bool m_showVersion = false;
    bool m_engineQueued = false;
    bool m_loading = false;
    bool m_fullScreen = false;
    bool m_linkClicked = false;
    QWebEngineProfile *m_profile = nullptr;
    DocuViewRequestGuard *m_guard = nullptr;
    DocuViewLinkTap *m_linkTap = nullptr;
    QUrl m_followedTap; // a tapped link the viewer loads itself
    // As root the page process has no sandbox: scripts stay off.
    const bool m_scriptsOff = geteuid() == 0;
    WebArchiveSchemeHandler *m_archiveHandler = nullptr;
    DocuViewPage *m_page = nullptr;
    TouchWebView *m_webView = nullptr;
    NavigationBar *m_navBar = nullptr;
    Toolbar *m_toolbar = nullptr;
    QList<NavigationItem *> m_items;
    BarItem *m_printerItem = nullptr;
    BarItem *m_doneButton = nullptr;
    BarItem *m_bookmarksItem = nullptr;
    ActivityIndicatorView *m_spinner = nullptr;
    DelayedCall *m_clickCheck = nullptr;
    QGraphicsOpacityEffect *m_navFade = nullptr;
    QGraphicsOpacityEffect *m_toolFade = nullptr;
};

} // namespace zembo
