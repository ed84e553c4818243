// Opening files: the viewer sheet, the "Open with..." list, the viewer screens and other
// applications, and the questions asked before a file from outside or a program is handed on.
#include "app/browser/FileBrowserView.h"
#include "app/browser/ViewerBarLooks.h"
#include "app/window/FileViewController.h"
#include "core/helpers/URLOperations.h"
#include "core/types/ACApplicationCache.h"
#include "core/types/DesktopApplications.h"
#include "core/types/ExecutableFiles.h"
#include "core/types/MimeTypes.h"
#include "core/ui/ChoiceListViewController.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"

#include <QFileInfo>

#include <algorithm>

namespace zembo {

namespace {

// The tag travels with the sheet and comes back in its answer, where
// viewingActionSheetClickedButtonAtIndex ignores an answer with a different tag.
constexpr int kViewerSheetTag = 10;
constexpr int kHandOverTag = 12;
// Time between dismissing the "Open with..." list and opening the chosen viewer, counted by the
// delayed call in choiceSelected.
constexpr int kChoiceDelayMs = 750;
constexpr int kOpenWithPopoverWidth = 320;
constexpr int kPopoverBarHeight = 44;
constexpr int kPopoverRowHeight = 44;

// Titles as shown in a list: a name met again gets " (2)", " (3)" … so that rows differ.
QStringList uniqueTitles(const QList<viewerInfo> &viewers)
{
    // The result has one title per viewer in the same order, so a row number in the titles is also
    // an index into the viewers. Callers rely on that to get from an answer back to a viewer.
    QStringList titles;
    for (const viewerInfo &v : viewers) {
        QString title = v.LocalizedViewerName;
        // Each candidate is checked against the titles already given out, not against the raw
        // names. "Editor", "Editor", "Editor (2)" become "Editor", "Editor (2)", "Editor (2) (2)",
        // because the third name is already taken by the second row.
        for (int n = 2; titles.contains(title); ++n)
            title = QStringLiteral("%1 (%2)").arg(v.LocalizedViewerName).arg(n);
        titles << title;
    }
    return titles;
}

// The looked-up text with its two "%@" replaced in turn (names are not read as patterns).
QString withArguments(const char *english, const QString &first, const QString &second)
{
    // The arguments are filled in by position, so a translation has to keep the two placeholders
    // in the same order as the English text. With fewer than two placeholders the surplus argument
    // is dropped.
    QString text = localizedString(english);
    qsizetype at = text.indexOf(QLatin1String("%@"));
    if (at >= 0) {
        text.replace(at, 2, first);
        // The search resumes behind the inserted text. If the first argument is a file named
        // "a%@b", placed at index 1, it goes on from index 5, so the "%@" inside the name is not
        // taken for the second placeholder.
        at = text.indexOf(QLatin1String("%@"), at + first.size());
        if (at >= 0)
            text.replace(at, 2, second);
    }
    return text;
}

// A built-in viewer counts only if a screen is registered for its ID. Any other ID passes, since
// such a viewer is opened through another program and needs no registration here.
bool isOffered(const viewerInfo &viewer)
{
    return !ViewerScreenRegistry::isBuiltInViewerID(viewer.ViewerID) ||
           ViewerScreenRegistry::shared().registrationForViewerID(viewer.ViewerID);
}

} // namespace

QList<viewerInfo> FileBrowserView::offeredViewersForMimeType(const QString &mimeType, const QUrl &url) const
{
    // The preference for external viewers decides which lookup is used: with it on, the URL takes
    // part in the match as well as the MIME type.
    MimeTypes *types = MimeTypes::sharedInstance();
    QList<viewerInfo> viewers = Preferences::shared().externalViewers()
                                    ? types->viewersForMimeTypeAndURL(mimeType, url)
                                    : types->viewersForMimeType(mimeType);
    viewers.removeIf([&url](const viewerInfo &v) {
        if (!isOffered(v))
            return true;
        // A viewer that cannot show this very file (the web viewer, of most binary files).
        const ViewerRegistration *r = ViewerScreenRegistry::shared().registrationForViewerID(v.ViewerID);
        // Only a registration with a "shows" check can drop a viewer at this point. A viewer
        // without a registration, or with one that has no such check, stays in the list.
        return r && r->shows && !r->shows(url);
    });
    return viewers;
}

void FileBrowserView::viewFileAtURLWithMimeType(const QUrl &url, const QString &mimeType)
{
    // A call that names no origin counts as the user's own choice, so openWithViewer asks only
    // when a program would be handed over.
    viewFileAtURLWithMimeTypeAndOrigin(url, mimeType, UrlOrigin::User);
}

void FileBrowserView::viewFileAtURLWithMimeTypeAndOrigin(const QUrl &url, const QString &mimeType,
                                                         UrlOrigin origin)
{
    if (!url.isLocalFile())
        return;
    // Emitted before the viewers are looked up, so listeners hear of the request even when no
    // viewer fits or the user cancels.
    emit fileViewRequested(url, mimeType);
    const QList<viewerInfo> viewers = offeredViewersForMimeType(mimeType, url);
    // URL and origin are stored before any branch is taken, because the sheet and the "Open
    // with..." list answer later and read them from here. Stored later, an answer would open the
    // previously selected file.
    m_selectedFileURL = url;
    m_selectedFileOrigin = origin;
    if (viewers.isEmpty()) {
        ZLOG("No matching viewer found for file %s", qUtf8Printable(url.toString()));
        chooseViewer();
        return;
    }
    if (viewers.size() == 1) {
        viewFileAtURLWithViewer(url, viewers.first());
        return;
    }
    // The answer picks from this very list, by the row shown.
    m_sheetViewers = viewers;
    AlertRequest sheet;
    sheet.style = AlertRequest::Style::ActionSheet;
    sheet.tag = kViewerSheetTag;
    // No extra entries are added, so button 0 is the first viewer, button 1 the second, and so on.
    sheet.otherButtonTitles = uniqueTitles(viewers);
    if (Idiom::isPad())
        sheet.anchor = rowAnchor(); // a popover at the row; a tap outside cancels
    else
        sheet.cancelButtonTitle = localizedString("Cancel");
    QPointer<FileBrowserView> self(this);
    AlertPresenter::shared().present(sheet, this, [self](const AlertAnswer &answer) {
        if (self)
            self->viewingActionSheetClickedButtonAtIndex(answer.tag, answer.buttonIndex);
    });
}

void FileBrowserView::viewingActionSheetClickedButtonAtIndex(int tag, int buttonIndex)
{
    if (m_editing || tag != kViewerSheetTag)
        return;
    // Taking the list out leaves the member empty, so a repeated answer to the same sheet finds no
    // viewers and is handled as a cancel.
    const QList<viewerInfo> viewers = std::exchange(m_sheetViewers, {});
    // An index outside the list stands for a cancel or a tap outside. With three viewers, 0 to 2
    // open one of them and -1 or 3 just deselects the row.
    if (buttonIndex < 0 || buttonIndex >= viewers.size()) {
        deselectViewedRow(true);
        return;
    }
    viewFileAtURLWithViewer(m_selectedFileURL, viewers[buttonIndex]);
    m_selectedFileURL.clear();
}

void FileBrowserView::viewFileAtURLWithViewer(const QUrl &url, const viewerInfo &viewer)
{
    // The stored origin belongs to the stored URL only. When a different file arrives, for example
    // a cache copy from viewFileWithViewer, the origin falls back to User instead of inheriting
    // that of the file before it. This has to be compared before the URL is overwritten.
    if (url != m_selectedFileURL)
        m_selectedFileOrigin = UrlOrigin::User;
    m_selectedFileURL = url;
    if (!url.isLocalFile())
        return;
    openWithViewer(url, viewer);
}

void FileBrowserView::openWithViewer(const QUrl &url, const viewerInfo &viewer)
{
    const QString path = url.toLocalFile();
    // Copied now because the question below may be answered after another file was selected, when
    // the member would describe that other file.
    const UrlOrigin origin = m_selectedFileOrigin;
    QPointer<FileBrowserView> self(this);

    // A viewer that acts on the file, or another program, asks first for files from outside
    // and, whatever their origin, for programs.
    auto guarded = [&](bool handsOver, std::function<void()> open) {
        // This lambda captures by reference and is therefore only called before the method
        // returns. The "open" functions passed to it may run later, from the answer to an alert,
        // so they capture copies and a guarded pointer to the browser.
        const QString name = QFileInfo(path).fileName();
        // The program check comes first, so a program from outside raises one question, the one
        // about programs, and not two. A viewer that merely shows the file (handsOver false) opens
        // without a question.
        if (handsOver && ExecutableFiles::isProgram(URLOperations::localPathBytes(url))) {
            askBeforeOpening(withArguments("\u201c%@\u201d is a program. Let %@ open it?", name,
                                           viewer.LocalizedViewerName),
                             std::move(open));
        } else if (handsOver && origin == UrlOrigin::Outside) {
            askBeforeOpening(
                withArguments("\u201c%@\u201d was handed over by another program. Open it with %@?", name,
                              viewer.LocalizedViewerName),
                std::move(open));
        } else {
            open();
        }
    };

    const ViewerRegistration *registration =
        ViewerScreenRegistry::shared().registrationForViewerID(viewer.ViewerID);
    // The text of a name that is no UTF-8 may name another file: only a viewer that opens by
    // the bytes gets such a name, never another program (its arguments are text).
    const bool known = registration || (!ViewerScreenRegistry::isBuiltInViewerID(viewer.ViewerID) &&
                                        !viewer.URLScheme.isEmpty());
    // Only viewers that would really be opened are refused here. One with neither a registration
    // nor a usable scheme falls through to the branch below that offers the "Open with..." list
    // instead.
    if (known && !(registration && registration->opensByBytes) && !URLOperations::hasTextPath(url)) {
        ZLOG("%s cannot open %s: the name is no text", qUtf8Printable(viewer.ViewerID),
             URLOperations::localPathBytes(url).constData());
        AlertPresenter::shared().present(
            AlertRequest::error(withArguments("%@ cannot open \u201c%@\u201d: its name is not valid text.",
                                              viewer.LocalizedViewerName, QFileInfo(path).fileName())),
            this, [](const AlertAnswer &) {});
        deselectViewedRow(false);
        return;
    }

    if (registration) {
        const QString viewerID = viewer.ViewerID;
        // The lambda keeps the viewer's ID, not the registration pointer, and looks it up again
        // when it runs, since that may be after an alert was answered.
        guarded(registration->acts, [self, viewerID, url, path, origin] {
            const ViewerRegistration *r = ViewerScreenRegistry::shared().registrationForViewerID(viewerID);
            if (!self || !r)
                return;
            ViewerRequest request;
            request.fileURL = url;
            request.path = path;
            if (self->m_fileHandler) {
                // Both lists are asked for with the same search state, so the text paths and the
                // byte paths cover the same listing, narrowed by a running search or not.
                request.siblingPaths = self->m_fileHandler->localFilePathsWithSearch(self->isSearching());
                request.siblingPathBytes =
                    self->m_fileHandler->localFilePathBytesWithSearch(self->isSearching());
            }
            request.origin = origin;
            request.host = self.data();
            const std::optional<ViewerPresentation> presentation = r->factory(request);
            // Emitted once the factory has run, whether or not it returned a screen. A viewer that
            // does its work without a screen is thus reported too, and nothing is presented for
            // it.
            emit self->viewerOpened(viewerID, path);
            if (presentation && presentation->screen)
                self->presentViewer(*presentation);
        });
        return;
    }

    // Reached only without a registration. A built-in ID can't be opened by another program, and
    // an empty scheme gives nothing to launch, so both lead to the list of viewers.
    if (ViewerScreenRegistry::isBuiltInViewerID(viewer.ViewerID) || viewer.URLScheme.isEmpty()) {
        ZLOG("No matching viewer found for file %s", qUtf8Printable(path));
        chooseViewer();
    } else if (viewer.URLScheme == QLatin1String("EXTERNAL")) {
        // The scheme "EXTERNAL" is a marker, not part of a URL: the application is then launched
        // directly, with ViewerID as its identifier. Any other scheme is turned into a URL that
        // carries the path.
        guarded(true, [self, path, viewer] {
            if (self)
                self->openWithOtherApplication(path, viewer);
        });
    } else {
        guarded(true, [self, path, viewer] {
            if (!self)
                return;
            const QUrl external = DesktopApplications::externalViewerURL(viewer.URLScheme, path);
            if (DesktopApplications::openExternalViewerURL(external)) {
                ZLOG("Opening external viewer: %s", qUtf8Printable(external.toString()));
                emit self->viewerOpened(viewer.ViewerID, path);
            } else {
                ZLOG("Cannot open external viewer with %s", qUtf8Printable(external.toString()));
                // A failed launch leads back to the "Open with..." list, so the user can pick
                // another viewer for the same file.
                self->chooseViewer();
            }
        });
    }
    // This comes last because chooseViewer places its popover at the selected row, which must
    // still be selected then. Registered viewers returned earlier and keep their row selected.
    deselectViewedRow(false);
}

void FileBrowserView::askBeforeOpening(const QString &question, std::function<void()> open)
{
    AlertRequest alert;
    alert.tag = kHandOverTag;
    // The question arrives already translated and filled in by withArguments; only the button
    // titles are looked up here.
    alert.message = question;
    alert.cancelButtonTitle = localizedString("Cancel");
    alert.otherButtonTitles = {localizedString("Open")};
    QPointer<FileBrowserView> self(this);
    AlertPresenter::shared().present(alert, this, [self, open](const AlertAnswer &answer) {
        if (!self)
            return;
        // Index 1 is "Open". Any other answer leaves the file unopened and clears the row's
        // selection.
        if (answer.buttonIndex == 1)
            open();
        else
            self->deselectViewedRow(true);
    });
}

void FileBrowserView::openWithOtherApplication(const QString &path, const viewerInfo &viewer)
{
    // The signal is sent only after a successful launch; a failure is logged and the list of
    // viewers isn't shown again.
    if (DesktopApplications(ACApplicationCache::sharedCache()).openFileWithApplication(path, viewer.ViewerID))
        emit viewerOpened(viewer.ViewerID, path);
    else
        ZLOG("could not launch application with identifier '%s'", qUtf8Printable(viewer.ViewerID));
}

void FileBrowserView::presentViewer(const ViewerPresentation &presentation)
{
    const ViewerBars bars = ViewerBarLooks::barsFor(presentation.look, m_tintColor);
    Screen *shown = presentation.screen;
    if (presentation.wrap != ViewerPresentation::Wrap::None) {
        auto *nav = new NavigationController(presentation.screen);
        // The toolbar shows for just one kind of wrapping; the other wrapped screens get a
        // navigation bar alone.
        nav->setToolbarHidden(presentation.wrap != ViewerPresentation::Wrap::NavigationControllerWithToolbar);
        if (bars.setNavigationBar)
            nav->navigationBar()->setBarTintColor(bars.navigationBarTint);
        if (bars.setToolbar)
            nav->toolbar()->setBarTintColor(bars.toolbarTint);
        // From here on the wrapper is what gets presented and reported, not the bare screen inside
        // it.
        shown = nav;
    } else {
        // A screen with bars of its own (the web viewer's) takes the colours on them.
        for (NavigationBar *bar : shown->findChildren<NavigationBar *>(Qt::FindDirectChildrenOnly))
            if (bars.setNavigationBar)
                bar->setBarTintColor(bars.navigationBarTint);
        // As with the navigation bars, only direct children are coloured, so a toolbar nested
        // deeper in the screen keeps its own look.
        for (Toolbar *bar : shown->findChildren<Toolbar *>(Qt::FindDirectChildrenOnly))
            if (bars.setToolbar)
                bar->setBarTintColor(bars.toolbarTint);
    }
    if (m_viewController) {
        m_viewController->presentScreen(shown, true);
    } else {
        // Without a main window (a browser on its own) the screen is a window of its own.
        delete m_unhostedViewer;
        // The former screen is deleted first, so a browser on its own has at most one such window,
        // shared between viewers and the "Open with..." list.
        m_unhostedViewer = shown;
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->resize(size());
        shown->show();
    }
    emit viewerScreenPresented(shown);
}

// ---------------------------------------------------------------- "Open with..."

void FileBrowserView::chooseViewer()
{
    // m_choiceViewers and m_viewerChoiceTitles are rebuilt together and stay in step:
    // choiceSelected finds the row of a title in one and reads the viewer at that row from the
    // other.
    m_choiceViewers.clear();
    QList<QImage> images;
    for (const viewerInfo &v : MimeTypes::sharedInstance()->allViewers()) {
        if (v.LocalizedViewerName.isEmpty()) {
            ZLOG("chooseViewer: name of viewer is nil");
            continue;
        }
        if (v.ViewerSmallImage.isNull()) {
            ZLOG("chooseViewer: image of viewer '%s' is nil", qUtf8Printable(v.LocalizedViewerName));
            continue;
        }
        if (!isOffered(v))
            continue;
        // Viewer and image are appended together, after all the checks, so a skipped viewer leaves
        // no gap between the rows and their pictures.
        m_choiceViewers << v;
        images << v.ViewerSmallImage;
    }
    m_viewerChoiceTitles = uniqueTitles(m_choiceViewers);
    auto *list = new ChoiceListViewController(m_viewerChoiceTitles, nullptr);
    list->setImages(images);
    list->setTitle(localizedString("Open with..."));
    ChoiceListViewControllerDelegate reports;
    QPointer<FileBrowserView> self(this);
    reports.choiceSelected = [self](const QString &title) {
        if (self)
            self->choiceSelected(title);
    };
    list->setDelegate(reports);
    auto *nav = new NavigationController(list);
    if (m_tintColor)
        nav->navigationBar()->setBarTintColor(m_tintColor);
    if (m_viewController && Idiom::isPad()) {
        // A popover at the row of the file (the list closes by a tap outside it, so it needs
        // no Cancel), as high as its rows, within the tab.
        list->navigationItem()->setRightBarButtonItem(nullptr);
        const int rows = int(m_viewerChoiceTitles.size());
        // Three rows need 44 + 3 * 44 = 176 and are raised to 200. Twenty rows need 924 and, in a
        // browser 600 high, are cut to 560. The inner max keeps the upper bound at 200 or more in
        // a very low browser, as std::clamp requires bounds in order.
        const int height =
            std::clamp(kPopoverBarHeight + rows * kPopoverRowHeight, 200, std::max(200, this->height() - 40));
        m_viewController->presentPopoverFromRect(
            nav, QSize(kOpenWithPopoverWidth, height),
            popoverRectForRow(currentTableView()->indexPathForSelectedRow(), RowSpot::Middle),
            currentTableView()->viewport(), Popover::ArrowLeft | Popover::ArrowRight);
    } else if (m_viewController) {
        m_viewController->presentScreen(nav, true, Screen::FullScreen);
    } else {
        delete m_unhostedViewer;
        m_unhostedViewer = nav;
        nav->show();
    }
    emit viewerScreenPresented(nav);
}

void FileBrowserView::choiceSelected(const QString &title)
{
    // The list goes with whatever holds it (the attributes screen's popover or modal screen
    // included), so the window is live again when the viewer closes.
    if (m_viewController && m_viewController->isPopOverVisible())
        m_viewController->dismissPopover();
    else if (m_viewController)
        m_viewController->dismissModalScreen();
    else
        delete m_unhostedViewer;
    std::optional<viewerInfo> chosen;
    // Titles in this list are unique, so a title leads to exactly one row: with two viewers named
    // "Editor", the title "Editor (2)" picks the second. The raw names alone couldn't tell them
    // apart.
    if (const qsizetype row = m_viewerChoiceTitles.indexOf(title); row >= 0 && row < m_choiceViewers.size()) {
        chosen = m_choiceViewers[row];
    } else {
        // A title from another list (the attributes editor's): the viewer of that name.
        for (const viewerInfo &v : MimeTypes::sharedInstance()->allViewers()) {
            // This compares the plain name, without any added number, and leaves "chosen" empty if
            // nothing fits, which viewFileWithViewer answers with a new list.
            if (v.LocalizedViewerName == title && isOffered(v))
                chosen = v;
        }
    }
    // One delayed call is created on first use and kept for later choices. It is a child of the
    // browser, so it goes when the browser does and its lambda can use "this".
    if (!m_viewerChoiceCall)
        m_viewerChoiceCall = new DelayedCall(this);
    m_viewerChoiceCall->start(kChoiceDelayMs, [this, chosen] { viewFileWithViewer(chosen); });
}

void FileBrowserView::viewFileWithViewer(const std::optional<viewerInfo> &viewer)
{
    // No viewer means the chosen title matched none. The selected file stays stored, so the list
    // that opens again still refers to it.
    if (!viewer) {
        ZLOG("No matching viewer found for file %s", qUtf8Printable(m_selectedFileURL.toString()));
        chooseViewer();
        return;
    }
    // Read when the delay has run out, not when the title was chosen, so the file opened is the
    // one selected at that moment. An empty URL is neither local nor remote and ends here without
    // opening.
    const QUrl url = m_selectedFileURL;
    if (url.isLocalFile()) {
        viewFileAtURLWithViewer(url, *viewer);
        return;
    }
    if (!m_fileHandler || !URLOperations::isSupportedRemoteURL(url))
        return;
    // A cache copy opens only while it matches the listing's date and size: an older copy
    // would show (and, once edited, upload over) outdated data.
    const QString cache = m_fileHandler->cacheFilePath(url);
    const FileInfoPtr entry = m_fileHandler->fileInfoForURL(url);
    // Date and size must both match. A copy of the right size but with another modification date
    // is not opened: the handler is given the URL, the cache path and the viewer instead. Without
    // a listing entry nothing can be compared, which counts as no match.
    const QFileInfo copy(cache);
    if (!cache.isEmpty() && copy.exists() && entry && copy.lastModified() == entry->modificationDate &&
        quint64(copy.size()) == entry->fileSize)
        viewFileAtURLWithViewer(QUrl::fromLocalFile(cache), *viewer);
    else if (!cache.isEmpty())
        m_fileHandler->viewURLIntoPathWithViewer(url, cache, *viewer);
}

// ---------------------------------------------------------------- ViewerHost

QPProgressHUD *FileBrowserView::viewerOverlay()
{
    // Created on the first request and then reused, so viewers opened from this browser share one
    // overlay.
    if (!m_hud)
        m_hud = new QPProgressHUD(window());
    return m_hud;
}

// Falls back to the whole table when no row is selected or the table returns no cell for it, so
// the sheet still has something to point at.
QWidget *FileBrowserView::rowAnchor() const
{
    TableView *table = currentTableView();
    if (const auto selected = table->indexPathForSelectedRow()) {
        if (TableViewCell *cell = table->cellForRowAtIndexPath(*selected))
            return cell;
    }
    return table;
}

// Does nothing when no row is selected, so the paths that end a viewing can call it without
// checking first.
void FileBrowserView::deselectViewedRow(bool animated)
{
    TableView *table = currentTableView();
    if (const auto selected = table->indexPathForSelectedRow())
        table->deselectRowAtIndexPath(*selected, animated);
}

void FileBrowserView::movieStateChangedAction(int state)
{
    // The position in the array is the state number: 0 is "stopped", 2 "paused", 5 "seeking
    // backward". An entry added in the middle would shift the ones after it. Numbers outside the
    // array, such as -1 or 6, are logged as unknown.
    static const char *const states[] = {"stopped",     "playing",         "paused",
                                         "interrupted", "seeking forward", "seeking backward"};
    if (state >= 0 && state < int(std::size(states)))
        ZLOG("movieStateChangedAction: %s", states[state]);
    else
        ZLOG("movieStateChangedAction: unknown state (%d)", state);
}

void FileBrowserView::movieFinishedAction(const QString &errorText)
{
    ZLOG("movieFinishedAction:");
    // An empty text means the movie ended without an error, and no alert appears. The row is
    // deselected either way, without depending on the answer to the alert.
    if (!errorText.isEmpty())
        AlertPresenter::shared().present(AlertRequest::error(errorText), this, [](const AlertAnswer &) {});
    deselectViewedRow(true);
}

} // namespace zembo
