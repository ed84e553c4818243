/*
 * Shows a PDF one page at a time in a paging strip, from a document that a worker thread loads and
 * the main thread takes over in documentRead(). The constructor starts the load before it builds
 * the widgets; the result comes back through the event loop and so finds them built. Page numbers
 * count from 1 here, while the strip counts indexes from 0. m_pageNumber follows swipes through
 * pagesTiled(), and buttons, keys and typed numbers through changePageToIndex(). A locked document
 * goes through passwordActionSheet() and a second loadDocument(). The worker shares
 * m_loadCancelled with the screen, which sets it on closing.
 */
#include "viewers/pdf/PDFViewController.h"

#include "core/helpers/URLOperations.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "viewers/image/ViewerBars.h"
#include "viewers/image/ViewerFileActions.h"
#include "viewers/pages/PDFScrollView.h"
#include "viewers/pages/PDFTileDrawer.h"
#include "viewers/pages/PagingStrip.h"
#include "viewers/pdf/PDFLoadProbe.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPdfDocument>
#include <QThread>
#include <QTimer>

namespace zembo {

namespace {

// Wait between presenting an alert and focusing its text field; the tags tell focusTextField()
// which alert is meant.
constexpr int focusDelayMs = 500;
constexpr int gotoTag = 1;
constexpr int passwordTag = 2;

// The format with each "%d" replaced by the next number.
QString withNumbers(QString format, std::initializer_list<int> numbers)
{
    // The search resumes behind the number just inserted. "(%d-%d)" with 1 and 12 becomes "(1-%d)"
    // with at = 2, then "(1-12)". Numbers without a placeholder left are dropped.
    qsizetype at = 0;
    for (const int n : numbers) {
        at = format.indexOf(QLatin1String("%d"), at);
        if (at < 0)
            break;
        const QString text = QString::number(n);
        format.replace(at, 2, text);
        at += text.size();
    }
    return format;
}

} // namespace

PDFViewController::PDFViewController(const QString &filePath, QWidget *parent)
    : PDFViewController(QFile::encodeName(filePath), parent)
{}

// The path is kept twice: its bytes open the file, and the decoded text, which may not turn back
// into the same bytes, serves for display.
PDFViewController::PDFViewController(const QByteArray &filePath, QWidget *parent)
    : ViewerBarsScreen(parent), m_pdfPathBytes(filePath), m_pdfFilePath(QFile::decodeName(filePath))
{
    // Read while the screen is being built (the answer comes back through the event loop).
    loadDocument({}, false);
    setTitle(QFileInfo(m_pdfFilePath).completeBaseName());
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    m_fileActions =
        new ViewerFileActions(this, {[this] { startScreenTimer(); }, [this] { invalidateScreenTimer(); }});
    initToolbar();

    // The strip asks for the page count through a callback, so a new m_pageCount needs no passing
    // on. Its index 0 is page 1. The cast to PDFScrollView here and in the accessors below holds
    // because the second callback makes no other kind of page.
    m_pagingScrollView = new PagingStrip({[this] { return m_pageCount; },
                                          [](QWidget *parent) { return new PDFScrollView(parent); },
                                          [this](PageScrollView *page, int index) {
                                              configurePage(static_cast<PDFScrollView *>(page), index + 1);
                                          },
                                          [](PageScrollView *page) { page->clearTiles(); }},
                                         this);
    m_pagingScrollView->setPalette(black);
    m_pagingScrollView->setGeometry(frameForPagingScrollView());
    connect(m_pagingScrollView, &PagingStrip::tiled, this, &PDFViewController::pagesTiled);
    connect(m_pagingScrollView, &PagingStrip::singleTapped, bars(), &ViewerBars::requestShowHide);
    // A double tap withdraws the show or hide of the bars that a single tap has asked for.
    connect(m_pagingScrollView, &PagingStrip::doubleTapped, bars(), &ViewerBars::cancelShowHide);
    connect(m_pagingScrollView, &PagingStrip::dragBegan, this, &PDFViewController::invalidateScreenTimer);
    connect(m_pagingScrollView, &PagingStrip::dragEnded, this, [this] {
        setPreviousNextControlEnabledState();
        startScreenTimer();
    });
    // With page 1 and count 0 this disables both buttons until documentRead() knows the count.
    setPreviousNextControlEnabledState();

    m_hud = new QPProgressHUD(this);
    m_hud->setDelegate(this);
    m_hud->setAllowsCancel(true);
    m_hud->show(false);
}

PDFViewController::~PDFViewController()
{
    // The worker may outlive the screen. It holds the flag through its own shared pointer, so it
    // can still read it after this object is gone.
    m_loadCancelled->store(true);
    invalidateScreenTimer();
}

// Cancelling the overlay closes the whole screen, as Done does; there is no state in which the
// screen stays open with its load cancelled.
void PDFViewController::hudGotCancelled(QPProgressHUD *)
{
    doneAction();
}

// Must run before setPreviousNextControlEnabledState() and updatePageTitle() are first called from
// elsewhere, since both use the items without a null check. The print button stays null until
// addPrinterItem().
void PDFViewController::initToolbar()
{
    m_doneItem = BarItem::systemItem(BarItem::SystemDone, this);
    connect(m_doneItem, &BarItem::triggered, this, &PDFViewController::doneAction);
    navigationItem()->setRightBarButtonItem(m_doneItem);
    m_pageItem = new BarItem(QString(), this);
    m_pageItem->setStyle(BarItem::Bordered);
    connect(m_pageItem, &BarItem::triggered, this, &PDFViewController::gotoPage);
    navigationItem()->setLeftBarButtonItem(m_pageItem);
    updatePageTitle();

    m_previousItem = new BarItem(QIcon::fromTheme("go-previous"), localizedString("Previous"), this);
    connect(m_previousItem, &BarItem::triggered, this, &PDFViewController::previousPage);
    m_bookmarksItem = BarItem::systemItem(BarItem::SystemBookmarks, this);
    m_bookmarksItem->setEnabled(ViewerFileActions::bookmarksAvailable());
    connect(m_bookmarksItem, &BarItem::triggered, this, &PDFViewController::showBookmarks);
    m_nextItem = new BarItem(QIcon::fromTheme("go-next"), localizedString("Next"), this);
    connect(m_nextItem, &BarItem::triggered, this, &PDFViewController::nextPage);
    showToolbarItems();
}

// Builds the whole list anew, so that a print button arriving late lands between bookmarks and
// next instead of at the end.
void PDFViewController::showToolbarItems()
{
    QList<BarItem *> items{m_previousItem, BarItem::flexibleSpace(this), m_bookmarksItem,
                           BarItem::flexibleSpace(this)};
    if (m_printerItem)
        items << m_printerItem << BarItem::flexibleSpace(this);
    items << m_nextItem;
    setToolbarItems(items);
}

void PDFViewController::addPrinterItem()
{
    // Several pages may be drawn before the first queued call runs, each queuing another one. The
    // flag lets the first through and keeps the later ones from adding a second button.
    if (m_printersAsked)
        return;
    m_printersAsked = true;
    if (!ViewerFileActions::printingAvailable())
        return;
    m_printerItem = new BarItem(QIcon::fromTheme("document-print"), localizedString("Print"), this);
    connect(m_printerItem, &BarItem::triggered, this, &PDFViewController::printAction);
    showToolbarItems();
}

void PDFViewController::pageDrawn()
{
    // Not from within the page's painting.
    if (!m_printersAsked)
        QTimer::singleShot(0, this, &PDFViewController::addPrinterItem);
}

// Called with an empty password for the first load and with unlocking set for a try with a typed
// one. The worker gets copies of what it needs and does not touch the screen.
void PDFViewController::loadDocument(const QByteArray &password, bool unlocking)
{
    // Copied into the worker but tested on the main thread, where the screen is destroyed; a test
    // on the worker could be outdated a moment later.
    QPointer<PDFViewController> self(this);
    QThread *mainThread = QCoreApplication::instance()->thread();
    // Beside the load (or the probe's wait): the first page's tile then finds the fonts listed.
    runInBackground([] { PDFTileDrawer::listSystemFontsOnce(); });
    runInBackground(
        [self, mainThread, path = m_pdfPathBytes, password, unlocking, cancelled = m_loadCancelled] {
            auto *document = new QPdfDocument;
            // Failed, timed out and cancelled loads are not told apart: they arrive as a document
            // that is not ready, with locked false.
            const bool locked = PDFLoadProbe::loadDocument(*document, path, password, cancelled.get()) ==
                                PDFLoadProbe::Outcome::Locked;
            // A QObject can be moved only from the thread it lives in, so the worker must do this
            // before it hands the document over.
            document->moveToThread(mainThread);
            runOnMain([self, document, locked, password, unlocking, cancelled] {
                // The screen is gone or closing, so nobody else will take the document and it is
                // deleted here, on the thread it now belongs to.
                if (!self || cancelled->load()) {
                    delete document;
                    return;
                }
                self->documentRead(document, locked, password, unlocking);
            });
        });
}

// Runs on the main thread. A first load goes through to documentLoaded() even when it failed or is
// locked, leaving m_document null and the count 0. A successful unlock takes the same way and
// emits the signal a second time.
void PDFViewController::documentRead(QPdfDocument *document, bool locked, const QByteArray &password,
                                     bool unlocking)
{
    std::shared_ptr<QPdfDocument> shared = PDFScrollView::shareDocument(document);
    const bool ready = document->status() == QPdfDocument::Status::Ready;
    // The password did not open the document: ask again and leave the screen's state as it is,
    // without emitting documentLoaded().
    if (unlocking && !ready) {
        passwordActionSheet();
        return;
    }
    if (ready) {
        m_document = shared;
        m_pageCount = document->pageCount();
        if (unlocking)
            m_password = password;
    }
    m_loaded = true;
    // The overlay is held by a QPointer and may already be gone, for instance when an unlock
    // follows the first load.
    if (m_hud)
        m_hud->hide(false);
    // Every page view takes the document anew, and the strip's width follows the count.
    m_pagingScrollView->discardAllPages();
    // Page 7 of a document with 5 pages falls back to 1. The lower bound of 1 keeps page 1 in
    // place when the count is 0, so the index below is not negative.
    if (m_pageNumber > std::max(1, m_pageCount))
        m_pageNumber = 1;
    m_pagingScrollView->changeToIndex(m_pageNumber - 1);
    updatePageTitle();
    setPreviousNextControlEnabledState();
    // The bars stay up while the document loads.
    startScreenTimer();
    // Asking the print system for its printers waits on it: that is done once the first page
    // is on the screen (or at once where no page will be).
    if (!ready || m_pageCount == 0)
        QTimer::singleShot(0, this, &PDFViewController::addPrinterItem);
    // The screen already counts as loaded, with no pages, while the password is asked for.
    if (locked && !unlocking)
        passwordActionSheet();
    emit documentLoaded();
}

// Button 0 is Cancel. Cancelling or leaving the field empty ends the asking, and the screen stays
// open without pages.
void PDFViewController::passwordActionSheet()
{
    AlertRequest request;
    request.tag = passwordTag;
    request.title = localizedString("Password");
    request.cancelButtonTitle = localizedString("Cancel");
    request.otherButtonTitles = {localizedString("OK")};
    request.textFields = {AlertTextField{QString(), QString(), true}};
    QPointer<PDFViewController> self(this);
    AlertPresenter::shared().present(request, this, [self](const AlertAnswer &answer) {
        if (!self || answer.buttonIndex == 0 || answer.texts.isEmpty() || answer.texts.first().isEmpty())
            return;
        // The probe decodes the password as UTF-8, so it is encoded that way here.
        self->loadDocument(answer.texts.first().toUtf8(), true);
    });
    runAfter(focusDelayMs, this, [] { AlertPresenter::shared().focusTextField(passwordTag, 0); });
}

void PDFViewController::gotoPage()
{
    AlertRequest request;
    request.tag = gotoTag;
    request.message =
        withNumbers(localizedString("Enter the page number to display\n(%d-%d)."), {1, m_pageCount});
    request.cancelButtonTitle = localizedString("Cancel");
    request.otherButtonTitles = {localizedString("OK")};
    request.textFields = {AlertTextField{}};
    QPointer<PDFViewController> self(this);
    AlertPresenter::shared().present(request, this, [self](const AlertAnswer &answer) {
        // The screen may have closed while the alert was up. The page count is read when the
        // answer comes, since a load may have finished in between.
        if (!self || answer.buttonIndex == 0 || answer.texts.isEmpty() || answer.texts.first().isEmpty())
            return;
        const int n = answer.texts.first().trimmed().toInt();
        // One unsigned comparison rejects both ends. With 10 pages, 10 gives 9 and passes, 11
        // gives 10 and fails, and 0 wraps to 4294967295 and fails. Text that is no number converts
        // to 0 and is refused the same way.
        if (unsigned(n - 1) >= unsigned(self->m_pageCount)) {
            const QString message =
                withNumbers(localizedString("Page %d does not exist. Please choose value between %d and %d."),
                            {n, 1, self->m_pageCount});
            AlertPresenter::shared().present(AlertRequest::error(message), self, [](const AlertAnswer &) {});
            return;
        }
        if (n != self->m_pageNumber)
            self->changePageToIndex(n);
    });
    runAfter(focusDelayMs, this, [] { AlertPresenter::shared().focusTextField(gotoTag, 0); });
}

void PDFViewController::configurePage(PDFScrollView *page, int pageNumber)
{
    // The strip can configure the same view again for another page; the unique connection keeps
    // pageDrawn() from being called once per configuration.
    connect(page, &PageScrollView::contentDrawn, this, &PDFViewController::pageDrawn, Qt::UniqueConnection);
    page->setPageNumber(quint32(pageNumber));
    // A page beyond the count (or of a locked document) stays empty.
    page->setPageDocument(quint32(pageNumber), pageNumber <= m_pageCount ? m_document : nullptr);
}

void PDFViewController::tilePages()
{
    m_pagingScrollView->tilePages();
}

// Takes strip indexes from 0. While two pages are in view during a swipe, the number and the
// buttons stay as they are; once one is left, index 2 becomes page 3.
void PDFViewController::pagesTiled(int first, int last)
{
    if (first != last)
        return;
    // With no pages, index 0 fails this test, so the title keeps its number.
    if (m_pageCount >= first + 1) {
        m_pageNumber = first + 1;
        updatePageTitle();
    }
    setPreviousNextControlEnabledState();
}

void PDFViewController::updatePageTitle()
{
    m_pageItem->setTitle(QStringLiteral("%1/%2").arg(m_pageNumber).arg(m_pageCount));
}

QRect PDFViewController::frameForPagingScrollView() const
{
    return PagingStrip::frameInBounds(rect());
}

QRect PDFViewController::frameForPageAtIndex(int pageNumber) const
{
    return m_pagingScrollView->frameForPageAtIndex(pageNumber - 1);
}

QSize PDFViewController::contentSizeForPagingScrollView() const
{
    return m_pagingScrollView->contentSize();
}

// Despite its name this returns a page number from 1, the strip's index plus one.
int PDFViewController::currentIndex() const
{
    return m_pagingScrollView->currentIndex() + 1;
}

QList<PDFScrollView *> PDFViewController::visiblePageViews() const
{
    QList<PDFScrollView *> pages;
    for (PageScrollView *page : m_pagingScrollView->visiblePages())
        pages << static_cast<PDFScrollView *>(page);
    return pages;
}

PDFScrollView *PDFViewController::currentPageView() const
{
    return static_cast<PDFScrollView *>(m_pagingScrollView->currentPage());
}

void PDFViewController::setPreviousNextControlEnabledState()
{
    m_previousItem->setEnabled(m_pageNumber > 1);
    m_nextItem->setEnabled(m_pageNumber < m_pageCount);
}

// The timer starts again even on the first page, where no page is turned; nextPage() does the same
// on the last.
void PDFViewController::previousPage()
{
    startScreenTimer();
    changePageTo(0);
}

void PDFViewController::nextPage()
{
    startScreenTimer();
    changePageTo(1);
}

// Direction 0 goes back and 1 goes forward; other values do nothing. At either end the target
// stays equal to the current page and the strip is left alone.
void PDFViewController::changePageTo(int direction)
{
    int target = m_pageNumber;
    if (direction == 0 && m_pageNumber > 1)
        target = m_pageNumber - 1;
    else if (direction == 1 && m_pageNumber < m_pageCount)
        target = m_pageNumber + 1;
    if (target != m_pageNumber)
        changePageToIndex(target);
}

// Does not check the number: callers either test it against the count or pass m_initialIndex,
// which is at least 1. The title and buttons read m_pageNumber, so it is set before they are
// updated.
void PDFViewController::changePageToIndex(int pageNumber)
{
    m_pageNumber = pageNumber;
    m_pagingScrollView->changeToIndex(pageNumber - 1);
    updatePageTitle();
    setPreviousNextControlEnabledState();
}

// Without a navigation controller the bars count as shown.
bool PDFViewController::barsHidden() const
{
    NavigationController *navigation = navigationController();
    return navigation && navigation->isNavigationBarHidden();
}

bool PDFViewController::prefersStatusBarHidden() const
{
    return barsHidden();
}

void PDFViewController::doneAction()
{
    // The flag is not cleared again, so a load that finishes after this is thrown away instead of
    // reaching documentRead().
    m_loadCancelled->store(true);
    m_pagingScrollView->clearVisibleTiles();
    invalidateScreenTimer();
    dismissScreen(true);
}

void PDFViewController::showBookmarks()
{
    m_fileActions->showBookmarkForURL(URLOperations::fileURLWithPathBytes(m_pdfPathBytes),
                                      QFileInfo(m_pdfFilePath).completeBaseName());
}

void PDFViewController::printAction()
{
    // The document loaded here (after its probe, unlocked when encrypted) is printed: the file
    // is not loaded again. Before it is loaded, or when it is no PDF document, the printing
    // fails.
    m_fileActions->printAction(m_pdfPathBytes, true, nullptr, m_document);
}

void PDFViewController::resizeEvent(QResizeEvent *event)
{
    Screen::resizeEvent(event);
    // Read before m_laidOut is set: only the first layout jumps to m_initialIndex, and later
    // resizes must not throw the reader back to it.
    const bool first = !m_laidOut;
    m_laidOut = true;
    m_pagingScrollView->relayout(frameForPagingScrollView());
    if (first)
        changePageToIndex(m_initialIndex);
}

void PDFViewController::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        previousPage();
        break;
    case Qt::Key_Right:
    case Qt::Key_PageDown:
        nextPage();
        break;
    case Qt::Key_Home:
        if (m_pageCount > 0 && m_pageNumber != 1)
            changePageToIndex(1);
        break;
    case Qt::Key_End:
        // Without the test for a count above 0, End in an empty document would ask for page 0,
        // which is strip index -1.
        if (m_pageCount > 0 && m_pageNumber != m_pageCount)
            changePageToIndex(m_pageCount);
        break;
    case Qt::Key_Escape:
        doneAction();
        break;
    // Other keys go to the base class, and the return leaves it to decide whether the event is
    // accepted.
    default:
        Screen::keyPressEvent(event);
        return;
    }
    event->accept();
}

void PDFViewController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    // Goes back to the page that viewWillDisappear() saved, or to page 1 on the first appearance.
    changePageToIndex(m_initialIndex);
    m_pagingScrollView->relayout(frameForPagingScrollView());
}

void PDFViewController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    // Key presses reach keyPressEvent() only while the screen has the focus.
    setFocus();
    // Before the document is read the timer stays off, so the bars remain up; documentRead()
    // starts it then.
    if (m_loaded)
        startScreenTimer();
}

void PDFViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    invalidateScreenTimer();
    // Leaving at page 4 stores 4 for the next viewWillAppear(); the lower bound keeps the stored
    // number a valid start when the strip has no current page.
    m_initialIndex = std::max(1, currentIndex());
}

} // namespace zembo
