/*
 * Runs the main window's file tabs: it restores the saved ones, lays them out side by side on one
 * strip, and switches between that strip and the tab overview. The views are built once in
 * loadView; after that the list of browser views, the current one among them, and the saved tab
 * list change together, so an index means the same tab in all of them. Tabs report their listings
 * back here, and the last listing to end lifts the start-up cover. Moving to or from the overview
 * animates a snapshot of the current tab, and both directions end in animationDidStop.
 */
#include "app/window/FileViewController.h"

#include "app/browser/BrowserLocations.h"
#include "app/browser/FileBrowserView.h"
#include "app/window/NetworkReachability.h"
#include "app/window/TabrolaView.h"
#include "core/helpers/URLOperations.h"
#include "core/types/Manipulation.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/device/IdleInhibitor.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/VisibleName.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Popover.h"
#include "platform/ui/PopoverSlot.h"
#include "platform/ui/Toolbar.h"
#include "sharing/PeerFileReceiver.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QTouchEvent>

namespace zembo {

namespace {
// How far the midpoint of two fingers must travel sideways before eventFilter takes the movement
// for a swipe.
constexpr qreal kSwipeDistance = 80;
}

// Makes just what must exist before the views do: setEditing and the toolbar need the edit item.
// The scroll view, the overview and the tabs are left to loadView.
FileViewController::FileViewController(SavedTabStore tabs, Services services, QWidget *parent)
    : Screen(parent), m_tabs(std::move(tabs)), m_services(std::move(services))
{
    setObjectName(QStringLiteral("FileViewController"));
    m_popovers = new PopoverSlot(this);
    m_editItem = BarItem::systemItem(BarItem::SystemEdit, this);
    connect(m_editItem, &BarItem::triggered, this, [this] { setEditing(!m_editingState, true); });
    m_reachability = new NetworkReachability(QStringLiteral("www.debian.org"), this);
    connect(m_reachability, &NetworkReachability::reachabilityChanged, this, [this] { updateWifiStatus(); });
}

// The browser views are child widgets, so Qt deletes them in the base destructor, when this
// class's members are already gone. Clearing their delegate here keeps a late report from reaching
// a half-destroyed object; the application-wide filter is taken off first for the same reason.
FileViewController::~FileViewController()
{
    qApp->removeEventFilter(this);
    invalidateSession(m_transmitSession);
    invalidateSession(m_receiveSession);
    for (FileBrowserView *b : std::as_const(m_browserViews))
        b->setDelegate(nullptr);
}

// ---------------------------------------------------------------- loading

FileBrowserView *FileViewController::makeBrowser(int index)
{
    // Places the page at its slot on the strip: with a scroll view 1024 wide, index 2 starts at x
    // = 2048. The caller appends the result to m_browserViews, at that same index.
    auto *browser = new FileBrowserView(
        QRect(index * m_scrollView->width(), 0, m_scrollView->width(), m_scrollView->height()), this,
        m_pageStrip);
    browser->setNavigationBarExtension(statusBarHeight());
    browser->setDelegate(this);
    if (m_tint)
        browser->setTintColor(m_tint);
    browser->layoutViewsAnimated(false);
    return browser;
}

void FileViewController::loadView()
{
    if (m_loaded)
        return;
    // Set before anything is built, so a second call made while loading returns at once.
    m_loaded = true;

    // The start-up cover: translucent, with a spinner, until no tab is loading.
    m_glassPane = new QWidget(this);
    m_glassPane->setObjectName(QStringLiteral("glassPane"));
    m_glassPane->setAttribute(Qt::WA_StyledBackground);
    m_glassPane->setStyleSheet(QStringLiteral("background: rgba(25, 25, 25, 102);"));
    auto *spinner = new ActivityIndicatorView(m_glassPane, Qt::white);
    spinner->setObjectName(QStringLiteral("glassPaneSpinner"));
    spinner->resize(spinner->sizeHint());
    spinner->startAnimating();

    if (NavigationController *nav = navigationController())
        nav->setNavigationBarHidden(true);

    m_scrollView = new QWidget(this);
    m_scrollView->setObjectName(QStringLiteral("scrollView"));
    m_scrollView->setAutoFillBackground(true);
    m_scrollView->setGeometry(rect());
    m_pageStrip = new QWidget(m_scrollView);
    m_pageStrip->setObjectName(QStringLiteral("pageStrip"));
    m_scrollView->show();
    m_pageStrip->show();
    m_glassPane->show();

    m_tabrola = new TabrolaView(this);
    m_tabrola->hide();
    m_tabrola->setDelegate(this);
    connect(m_tabrola, &TabrolaView::cancelRequested, this, &FileViewController::cancelCoverFlowAction);

    // The plan is worked out from the saved list without touching it; the existence test and the
    // start folder are handed in. What is written back is decided below, from the plan.
    const TabList::Restore plan = TabList::restore(
        savedTabs(), [](const QUrl &url) { return URLOperations::fileExists(url); },
        BrowserLocations::startURL(StandardFolders::homePath()));
    // All the views are made before any is given its location. A tab that starts listing reports
    // to updatedBrowser, which walks the whole list and refreshes the toolbar, so the list, the
    // current tab and the toolbar have to be there first.
    for (int i = 0; i < plan.tabs.size(); ++i)
        m_browserViews << makeBrowser(i);
    // Either the plan replaces the saved list, or the saved locations stay as they were and just
    // the active index is brought in line with the plan.
    if (plan.saved.overwrite)
        saveTabs(plan.saved);
    else if (m_tabs.store) {
        SavedTabs kept = savedTabs();
        kept.activeTab = plan.activeTab;
        saveTabs(kept);
    }
    // value() gives null for an index outside the list, so m_browserView can be null from here on;
    // the code below tests for it.
    m_browserView = m_browserViews.value(plan.activeTab);
    layoutPages();

    qApp->installEventFilter(this);
    initToolbar();

    for (int i = 0; i < plan.tabs.size(); ++i) {
        // A local folder that no longer exists opens as the start folder instead; a remote
        // location is not checked here. This loop changes what the tab shows and does not itself
        // write the saved list.
        QUrl url = plan.tabs[i];
        if (url.isLocalFile() && !URLOperations::fileExists(url))
            url = BrowserLocations::startURL(StandardFolders::homePath());
        m_browserViews[i]->restoreWithURL(BrowserLocations::folderURL(url));
    }
    if (m_browserView)
        updateBookmarkWithNameURL(m_browserView->fileHandler()
                                      ? FileHandler::lastPathComponent(m_browserView->currentDirectoryURL())
                                      : QString(),
                                  m_browserView->currentDirectoryURL());
    // A tab whose location cannot be read starts no listing and would never report.
    if (!isUpdating())
        removeGlassPane();
    m_reachability->refresh();
    startReceiveSession();
    // The null event stands for "lay out now": resizeEvent then skips the base class's handler and
    // just fits the children to the present size.
    resizeEvent(nullptr);
}

// Called from loadView and after each listing that leaves no tab busy. loadingFinished goes out
// only when the cover was still there to remove.
void FileViewController::removeGlassPane()
{
    if (!m_glassPane)
        return;
    delete m_glassPane;
    emit loadingFinished();
}

void FileViewController::resizeEvent(QResizeEvent *event)
{
    if (event)
        Screen::resizeEvent(event);
    // Hiding the navigation bar while loading resizes this screen before its views exist.
    if (!m_loaded || !m_scrollView || !m_tabrola)
        return;
    if (m_glassPane) {
        m_glassPane->setGeometry(rect());
        if (auto *spinner = m_glassPane->findChild<ActivityIndicatorView *>())
            spinner->move((width() - spinner->width()) / 2, (height() - spinner->height()) / 2);
        m_glassPane->raise();
    }
    m_scrollView->setGeometry(rect());
    m_tabrola->setGeometry(rect());
    // The overview's pictures were taken at the old size, so they are dropped and taken again when
    // asked for.
    m_tabrola->clearCache();
    layoutPages();
}

void FileViewController::layoutPages()
{
    if (!m_scrollView)
        return;
    const int w = m_scrollView->width();
    const int h = m_scrollView->height();
    // The strip holds all pages and is moved left to bring the current one into view. With three
    // tabs and a width of 800 it is 2400 wide, and tab 1 puts it at x = -800. Without a current
    // tab currentIndex() is -1, which max() turns into the first page.
    m_pageStrip->resize(int(m_browserViews.size()) * w, h);
    for (int i = 0; i < m_browserViews.size(); ++i) {
        m_browserViews[i]->setGeometry(i * w, 0, w, h);
        // Pages outside the visible part are kept shown and at full size too; tabrolaCover takes
        // its pictures from these views.
        m_browserViews[i]->show();
    }
    m_pageStrip->move(-std::max(0, currentIndex()) * w, 0);
}

void FileViewController::scrollToIndex(int index, bool animated)
{
    const QPoint end(-index * m_scrollView->width(), 0);
    if (!animated || !isVisible()) {
        m_pageStrip->move(end);
        return;
    }
    // No start value is set, so the slide begins wherever the strip is at that moment. A hidden
    // screen gets the jump above instead.
    auto *a = new QPropertyAnimation(m_pageStrip, "pos", this);
    a->setDuration(300);
    a->setEasingCurve(QEasingCurve::OutCubic);
    a->setEndValue(end);
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void FileViewController::saveTabs(const SavedTabs &tabs)
{
    if (m_tabs.store)
        m_tabs.store(tabs);
}

// ---------------------------------------------------------------- tabs

void FileViewController::setBrowserView(FileBrowserView *browser)
{
    m_browserView = browser;
}

// Found by searching the list, so it stays right when tabs before the current one are closed; -1
// when there is no current tab.
int FileViewController::currentIndex() const
{
    return int(m_browserViews.indexOf(m_browserView.data()));
}

FileBrowserView *FileViewController::browserView() const
{
    return m_browserView;
}

FileBrowserView *FileViewController::sourceBrowserView() const
{
    return m_sourceBrowserView;
}

void FileViewController::setSourceBrowserView(FileBrowserView *b)
{
    m_sourceBrowserView = b;
}

FileBrowserView *FileViewController::targetBrowserView() const
{
    return m_targetBrowserView;
}

void FileViewController::setTargetBrowserView(FileBrowserView *b)
{
    m_targetBrowserView = b;
}

bool FileViewController::addBrowserWithURL(const QUrl &url)
{
    if (m_browserViews.size() >= ToolbarState::kMaximumTabs)
        return false;
    // The size before appending is the new tab's index: with two tabs open the new one is index 2,
    // and the saved list is told there are now three.
    const int n = int(m_browserViews.size());
    FileBrowserView *browser = makeBrowser(n);
    browser->initializeWithURL(BrowserLocations::folderURL(url));
    m_browserViews << browser;
    saveTabs(TabList::opened(savedTabs(), url, n + 1));
    m_browserView = browser;
    updateToolbarForFileBrowser(browser);
    layoutPages();
    refreshTabItem();
    updateToolbar();
    // Last, because selectTab checks the index against the list and rewrites the saved tabs: both
    // must already include the new one.
    selectTab(n);
    return true;
}

void FileViewController::deleteBrowserAction()
{
    // Closes the tab the overview has in front, which need not be the current one.
    deleteBrowserAtIndex(m_tabrola->currentIndex());
}

void FileViewController::deleteBrowserAtIndex(int k)
{
    // Asked while the list still has its old length. The answer says whether the tab may be
    // closed, which tab comes next and what to save; c.newCurrent counts in the list after the
    // removal, so it is used only once takeAt has run.
    const TabList::Close c = TabList::closed(savedTabs(), int(m_browserViews.size()), k);
    if (!c.closed)
        return;
    FileBrowserView *gone = m_browserViews.takeAt(k);
    // deleteLater leaves the view alive until control returns to the event loop. Without a
    // delegate it can no longer report as a tab that has left the list.
    gone->setDelegate(nullptr);
    gone->hide();
    gone->deleteLater();
    // Every picture after the closed one moved down by one.
    m_tabrola->clearCache();
    m_browserView = m_browserViews[c.newCurrent];
    updateToolbarForFileBrowser(m_browserView);
    saveTabs(c.saved);
    layoutPages();
    refreshTabItem();
    updateToolbar();
    // Opens the overview anew so that it settles on the new current tab and takes the new number
    // of tabs into account.
    if (isOverviewShown())
        showOverview();
    emit currentTabChanged(c.newCurrent);
}

void FileViewController::selectTab(int index)
{
    if (index < 0 || index >= m_browserViews.size()) {
        ZLOG("[FileViewController:tabrola:didSelect: image index larger than array (%d vs %d)", index,
             int(m_browserViews.size()));
        return;
    }
    // Set before the switch below, which takes its snapshot and its overview index from the
    // current tab.
    m_browserView = m_browserViews[index];
    updateBookmarkWithNameURL(FileHandler::lastPathComponent(m_browserView->currentDirectoryURL()),
                              m_browserView->currentDirectoryURL());
    updateToolbarForFileBrowser(m_browserView);
    SavedTabs saved = savedTabs();
    saved.activeTab = index;
    saveTabs(saved);
    // The strip jumps rather than slides: on a visible screen the pages are hidden while the
    // snapshot grows in switchToBrowserView, which ends by showing them at this tab.
    scrollToIndex(index, false);
    switchToBrowserView();
    // Each tab has its own editing state. Passing the tab's own value leaves the view alone and
    // brings the edit button and m_editingState in line with it.
    setEditing(m_browserView->isEditing(), true);
    m_browserView->updateNavigationBar();
    updateToolbar();
    m_browserView->layoutViewsAnimated(false);
    emit currentTabChanged(index);
}

void FileViewController::showNextTab()
{
    const int i = currentIndex();
    // Stops at the last tab, without wrapping round to the first; -1, for no current tab, is
    // turned away as well.
    if (i < 0 || i + 1 >= m_browserViews.size())
        return;
    m_browserView = m_browserViews[i + 1];
    updateToolbarForFileBrowser(m_browserView);
    scrollToIndex(i + 1, true);
    setEditing(m_browserView->isEditing(), true);
    m_browserView->updateNavigationBar();
    updateToolbar();
    emit currentTabChanged(i + 1);
}

void FileViewController::showPreviousTab()
{
    const int i = currentIndex();
    if (i <= 0)
        return;
    m_browserView = m_browserViews[i - 1];
    updateToolbarForFileBrowser(m_browserView);
    scrollToIndex(i - 1, true);
    setEditing(m_browserView->isEditing(), true);
    m_browserView->updateNavigationBar();
    updateToolbar();
    emit currentTabChanged(i - 1);
}

int FileViewController::tabrolaNumberImages(TabrolaView *)
{
    return int(m_browserViews.size());
}

QImage FileViewController::tabrolaCover(TabrolaView *, int index)
{
    if (index < 0 || index >= m_browserViews.size())
        return {};
    return Manipulation::imageFromView(m_browserViews[index]);
}

void FileViewController::tabrolaDidSelect(TabrolaView *, int index)
{
    selectTab(index);
}

bool FileViewController::isOverviewShown() const
{
    // QWidget::isVisible is also false while this screen or one of its parents is hidden, so this
    // answers true only for an overview that is really on display.
    return m_tabrola && m_tabrola->isVisible();
}

void FileViewController::showOverview()
{
    // The current tab may have changed since its picture was taken.
    m_tabrola->clearCacheObjectAtIndex(currentIndex());
    m_tabrola->setGeometry(rect());
    m_tabrola->setIndex(currentIndex());
    m_tabrola->show();
    m_tabrola->raise();
    m_tabrola->setFocus();
    m_tabrola->updateButtonOrigin();
    m_tabrola->showCloseButton(true, false);
    // With the pages hidden, eventFilter lets touches through untouched, so swipes do not change
    // tabs behind the overview.
    m_scrollView->hide();
    updateToolbarItems();
}

void FileViewController::showPages()
{
    m_tabrola->hide();
    m_scrollView->show();
    layoutPages();
    updateToolbarItems();
}

// Ending the running transition first settles which side is showing. A tap while the snapshot
// grows finishes the return to the pages, so the toggle opens the overview again; a tap while it
// shrinks leaves the overview up, so the toggle goes back to the pages.
void FileViewController::toggleTabOverview()
{
    // A transition still running ends first (a second tap before it is over).
    if (m_transition)
        animationDidStop(m_transitionName);
    updateToolbar();
    if (!isOverviewShown()) {
        switchToCoverFlowView();
    } else {
        switchToBrowserView();
        setEditing(m_browserView->isEditing(), true);
        m_browserView->updateNavigationBar();
        updateToolbar();
    }
}

void FileViewController::cancelCoverFlowAction()
{
    // Puts the current tab in front again, so leaving without a choice returns to it and not to
    // the one last looked at.
    if (currentIndex() >= 0)
        m_tabrola->setIndex(currentIndex());
    toggleTabOverview();
}

// ---------------------------------------------------------------- transitions

QRectF FileViewController::smallRectangle(const QSizeF &snapshot, double f)
{
    // Centres a smaller copy with the snapshot's own proportions, its longer side being f times
    // the snapshot's width. For f = 0.5, a 1000 x 600 snapshot gives 500 x 300 at (250, 150); an
    // upright 600 x 1000 one gives 180 x 300 at (210, 350). An empty snapshot gives an empty
    // rectangle, which also avoids dividing by zero.
    const double w = snapshot.width();
    const double h = snapshot.height();
    if (w <= 0 || h <= 0)
        return {};
    const QSizeF small = w > h ? QSizeF(f * w, f * h) : QSizeF(f * w * w / h, f * w);
    return QRectF(QPointF((w - small.width()) / 2, (h - small.height()) / 2), small);
}

// Goes by the name, which is set before the animation is made and cleared first in
// animationDidStop; what that method calls afterwards already sees no transition.
bool FileViewController::isTransitioning() const
{
    return !m_transitionName.isEmpty();
}

namespace {

// The current tab's snapshot over the overview, where the transition moves it.
QLabel *addImageView(TabrolaView *overview, const QImage &snapshot)
{
    auto *imageView = new QLabel(overview);
    // animationDidStop finds and deletes the label by this name among the overview's direct
    // children, so the name and the parent must stay as they are.
    imageView->setObjectName(QStringLiteral("imageView"));
    // Lets the animation work on the geometry alone: the picture is stretched to whatever size the
    // label has.
    imageView->setScaledContents(true);
    imageView->setPixmap(QPixmap::fromImage(snapshot));
    imageView->setGeometry(QRect(QPoint(0, 0), snapshot.size()));
    imageView->show();
    imageView->raise();
    return imageView;
}

} // namespace

void FileViewController::switchToCoverFlowView()
{
    if (m_transition)
        animationDidStop(m_transitionName);
    setSidebarInteractionEnabled(false);
    const QImage snapshot = m_browserView ? Manipulation::imageFromView(m_browserView) : QImage();
    showOverview();
    if (snapshot.isNull())
        return;
    QLabel *imageView = addImageView(m_tabrola, snapshot);
    const QRectF small = smallRectangle(snapshot.size(), m_tabrola->scaleFactor());
    // Named before the visibility test, because animationDidStop ignores any name but the current
    // one. A hidden screen thus goes straight to the end state through the same path as a finished
    // animation.
    m_transitionName = QStringLiteral("image view shrink");
    if (!isVisible()) {
        animationDidStop(m_transitionName);
        return;
    }
    auto *animation = new QPropertyAnimation(imageView, "geometry", this);
    animation->setObjectName(m_transitionName);
    animation->setDuration(kTransitionMs);
    animation->setStartValue(imageView->geometry());
    animation->setEndValue(small.toRect());
    m_transition = animation;
    connect(animation, &QPropertyAnimation::finished, this,
            [this, name = m_transitionName] { animationDidStop(name); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // showOverview set the items before the transition had its name; now isTransitioning() is
    // true, and they are set again.
    updateToolbarItems();
}

void FileViewController::switchToBrowserView()
{
    if (m_transition)
        animationDidStop(m_transitionName);
    const QImage snapshot = m_browserView ? Manipulation::imageFromView(m_browserView) : QImage();
    m_transitionName = QStringLiteral("image view grow");
    // With nothing to grow, or nobody to see it, the pages come back at once. The side bar is
    // turned on again on this path as on the animated one, undoing what switchToCoverFlowView did.
    if (snapshot.isNull() || !isVisible()) {
        setSidebarInteractionEnabled(true);
        animationDidStop(m_transitionName);
        return;
    }
    // The overview stays the view until the snapshot has grown back to full size.
    if (!isOverviewShown()) {
        m_tabrola->setGeometry(rect());
        m_tabrola->setIndex(currentIndex());
        m_tabrola->show();
        m_tabrola->raise();
        m_scrollView->hide();
    }
    QLabel *imageView = addImageView(m_tabrola, snapshot);
    // Kept before the label is made small, as the end of the animation: a 1000 x 600 snapshot at
    // factor 0.5 grows from 500 x 300 at (250, 150) back to 1000 x 600 at (0, 0).
    const QRect full = imageView->geometry();
    imageView->setGeometry(smallRectangle(snapshot.size(), m_tabrola->scaleFactor()).toRect());
    auto *animation = new QPropertyAnimation(imageView, "geometry", this);
    animation->setObjectName(m_transitionName);
    animation->setDuration(kTransitionMs);
    animation->setStartValue(imageView->geometry());
    animation->setEndValue(full);
    m_transition = animation;
    connect(animation, &QPropertyAnimation::finished, this,
            [this, name = m_transitionName] { animationDidStop(name); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    setSidebarInteractionEnabled(true);
}

// Takes the name by value on purpose: callers pass m_transitionName itself, which is cleared
// below, and a reference would then be empty when compared with "image view grow".
void FileViewController::animationDidStop(QString name)
{
    // A signal from a transition that is already over, or replaced by one of the other name, does
    // nothing.
    if (name != m_transitionName)
        return;
    m_transitionName.clear();
    if (QVariantAnimation *running = m_transition) {
        // Cleared and disconnected before stop(), so that ending early cannot lead back here. The
        // animation was started with DeleteWhenStopped, so stop() also disposes of it and it must
        // not be used afterwards.
        m_transition = nullptr;
        running->disconnect(this);
        running->stop();
    }
    // Growing ends with the pages in view; shrinking leaves the overview up, and just the label is
    // removed.
    if (name == QLatin1String("image view grow")) {
        showPages();
        if (m_browserView) {
            m_browserView->layoutViewsAnimated(false);
            m_browserView->updateNavigationBar();
        }
    }
    for (QLabel *imageView :
         m_tabrola->findChildren<QLabel *>(QStringLiteral("imageView"), Qt::FindDirectChildrenOnly))
        delete imageView;
}

bool FileViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Two-finger swipes over the pages switch to the next or previous tab.
    const auto type = event->type();
    // The filter sits on the application and sees the events of every object, so anything but
    // touch is passed on first.
    if (type != QEvent::TouchBegin && type != QEvent::TouchUpdate && type != QEvent::TouchEnd)
        return false;
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w || !m_scrollView || !m_scrollView->isVisible() ||
        (w != m_scrollView && !m_scrollView->isAncestorOf(w)))
        return false;
    auto *touch = static_cast<QTouchEvent *>(event);
    const auto &points = touch->points();
    // One finger, or a third one joining, ends the tracking; the next event with two points starts
    // it afresh.
    if (points.size() != 2) {
        m_swipeTracking = false;
        return false;
    }
    const QPointF centre = (points[0].globalPosition() + points[1].globalPosition()) / 2;
    // The second finger often lands after the first, so the start may be an update and not a
    // TouchBegin. The first event with two points just records the midpoint.
    if (type == QEvent::TouchBegin || !m_swipeTracking) {
        m_swipeStart = centre;
        m_swipeTracking = true;
        return false;
    }
    const QPointF d = centre - m_swipeStart;
    // The movement must be long enough and clearly sideways: 100 across and 40 down counts, since
    // 100 > 80 and 100 > 2 * 40, while 100 across and 50 down does not. Fingers moving left bring
    // the next tab. Tracking then stops, so a longer drag is measured again from a new start.
    if (std::abs(d.x()) > kSwipeDistance && std::abs(d.x()) > 2 * std::abs(d.y())) {
        m_swipeTracking = false;
        if (d.x() < 0)
            showNextTab();
        else
            showPreviousTab();
        return true;
    }
    if (type == QEvent::TouchEnd)
        m_swipeTracking = false;
    return false;
}

// ---------------------------------------------------------------- services

QUrl FileViewController::getCurrentURL() const
{
    return m_browserView ? m_browserView->currentDirectoryURL() : QUrl();
}

void FileViewController::setCurrentURL(const QUrl &url)
{
    if (m_browserView)
        m_browserView->setCurrentDirectoryURL(url);
}

void FileViewController::setSavedURL(const QUrl &url)
{
    const int k = currentIndex();
    // Stores a location only when it is the one the current tab shows now, so a report about
    // another folder cannot overwrite this tab's entry.
    if (k < 0 || !m_browserView || url.isEmpty() || url != m_browserView->currentDirectoryURL())
        return;
    const SavedTabs saved = savedTabs();
    // The saved list can be shorter than the row of tabs; a tab without an entry is not written.
    if (k >= saved.restoreURLs.size())
        return;
    saveTabs(TabList::browsed(saved, k, url));
}

void FileViewController::updateContents()
{
    if (m_browserView)
        m_browserView->updateContents();
}

void FileViewController::selectURL(const QUrl &url)
{
    if (m_browserView)
        m_browserView->selectFileURL(url);
}

void FileViewController::goToDirectoryURLAnimated(const QUrl &url, bool animated)
{
    if (m_browserView)
        m_browserView->goToDirectoryURLAnimated(url, animated);
}

void FileViewController::goHome()
{
    if (m_browserView)
        m_browserView->goHome();
}

// More than a query: each tab that is not listing has its handler's ignore-password flag reset on
// the way. The loop therefore runs over all the tabs and does not stop at the first busy one.
bool FileViewController::isUpdating() const
{
    bool updating = false;
    for (FileBrowserView *b : m_browserViews) {
        if (b->isUpdating())
            updating = true;
        else if (b->fileHandler())
            b->fileHandler()->setIgnorePassword(false);
    }
    return updating;
}

void FileViewController::setEditing(bool editing, bool animated)
{
    // The view is told only of a real change, so callers may pass its present state to refresh the
    // button alone.
    if (m_browserView && m_browserView->isEditing() != editing)
        m_browserView->setEditing(editing, animated);
    m_editingState = editing;
    m_editItem->setTitle(editing ? localizedString("Done") : localizedString("Edit"));
    updateToolbarItems();
}

void FileViewController::dismissModalScreen()
{
    if (presentedScreen())
        dismissScreen(true);
}

void FileViewController::updateBookmarkWithNameURL(const QString &name, const QUrl &url)
{
    if (m_services.updateBookmark)
        m_services.updateBookmark(name, url);
}

void FileViewController::showAttributesForBrowser(FileBrowserView *browser, const FileInfoPtr &entry)
{
    // Both are set before the service is called, so that it finds this tab as source and target
    // alike.
    m_sourceBrowserView = browser;
    m_targetBrowserView = browser;
    if (m_services.showAttributes)
        m_services.showAttributes(browser, entry);
}

bool FileViewController::showTransferPicker()
{
    if (!m_services.showTransferPicker)
        return false;
    m_services.showTransferPicker(this);
    return true;
}

void FileViewController::setTintColor(const std::optional<QColor> &color)
{
    // Kept for tabs opened later, which get it in makeBrowser. The overview's pictures still show
    // the old colour and are dropped.
    m_tint = color;
    if (m_tabrola)
        m_tabrola->clearCache();
    if (NavigationController *nav = navigationController()) {
        nav->navigationBar()->setBarTintColor(color);
        nav->toolbar()->setBarTintColor(color);
    }
    for (FileBrowserView *b : std::as_const(m_browserViews))
        b->setTintColor(color);
    updateToolbarItems();
}

void FileViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    if (m_services.reloadBookmarks)
        m_services.reloadBookmarks();
    // Back from a screen (a viewer, an editor): the opened row is let go, a search drops the
    // result of a file the screen deleted, and a local folder is listed again so that rows show
    // the sizes and dates the screen left behind. Rows picked in editing mode (for a transfer,
    // a mail) stay picked.
    // The opened row is let go of also while a listing runs (a screen that saved a file
    // starts one as it closes).
    if (m_browserView && !m_browserView->isEditing())
        m_browserView->deselect();
    if (m_browserView && !m_browserView->isUpdating() && !m_browserView->isEditing()) {
        m_browserView->updateSearchResults();
        if (!m_browserView->isSearching() && m_browserView->currentDirectoryURL().isLocalFile())
            m_browserView->reloadKeepingScrollPosition();
    }
}

void FileViewController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    layoutPages();
}

// ---------------------------------------------------------------- tab reports

void FileViewController::updatedBrowser(FileBrowserView *browser)
{
    // A tab that listed anew gets a new picture in the overview.
    if (const qsizetype i = m_browserViews.indexOf(browser); i >= 0 && m_tabrola)
        m_tabrola->clearCacheObjectAtIndex(int(i));
    // With three tabs loading, the first two reports stop here and the third refreshes the toolbar
    // and lifts the cover.
    if (!isUpdating()) {
        updateToolbar();
        if (m_browserView)
            m_browserView->updateNavigationBar();
        removeGlassPane();
    }
    // The tab may have changed its editing state by itself, so the button follows the view here
    // and not the other way round.
    if (m_browserView && m_editingState != m_browserView->isEditing())
        setEditing(m_browserView->isEditing(), false);
}

void FileViewController::updatedFileAction(quint32 action)
{
    // Goes to all tabs, not just the current one, so the action chosen in one is the same in the
    // others.
    for (FileBrowserView *b : std::as_const(m_browserViews))
        if (b->fileHandler())
            b->fileHandler()->setFileAction(action);
}

void FileViewController::cutPerformedInURLs(const QList<QUrl> &urls)
{
    for (FileBrowserView *b : std::as_const(m_browserViews)) {
        for (const QUrl &url : urls) {
            if (BrowserLocations::folderURL(url) == b->currentDirectoryURL()) {
                b->updateBrowser();
                b->updateTable();
                // One match is enough: five files cut from the same folder refresh a tab showing
                // it once, not five times.
                break;
            }
        }
    }
}

// ---------------------------------------------------------------- overview texts

QString FileViewController::tabTitle(int index) const
{
    if (index < 0 || index >= m_browserViews.size())
        return {};
    const FileBrowserView *b = m_browserViews[index];
    // The handler's folder comes first; the view's own location stands in when there is no handler
    // or its folder is empty.
    const QUrl url = b->fileHandler() && !b->fileHandler()->directoryURL().isEmpty()
                         ? b->fileHandler()->directoryURL()
                         : b->currentDirectoryURL();
    return URLOperations::storeLabel(url);
}

QString FileViewController::tabSubtitle(int index) const
{
    if (index < 0 || index >= m_browserViews.size())
        return {};
    // The folder's path holds names: shown with their controls and direction marks as escapes.
    const QUrl url = m_browserViews[index]->currentDirectoryURL();
    // Remote folders carry their host, since the path alone would not tell two servers apart: host
    // "files" and path "/music" give "files:/music". Other locations show the path alone.
    if (URLOperations::isFTPURL(url) || URLOperations::isWebDAVURL(url))
        return visibleName(QStringLiteral("%1:%2").arg(url.host(), url.path()));
    return visibleName(url.path());
}

} // namespace zembo
