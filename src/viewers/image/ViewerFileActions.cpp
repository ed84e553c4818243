/*
 * Carries out the file actions of the viewers: printing, bookmarking, deleting and adding to the
 * photo library. An action first stops or restarts the screen timer through the hooks and asks the
 * user where a choice is needed. Slow work then runs on a worker through runInBackground() and
 * returns through runOnMain() to report by an alert, a callback or a signal. The QString overloads
 * only encode the path and pass it to those taking bytes. Code that runs later holds a QPointer to
 * this object, which is a child of the viewer and may be gone by then.
 */
#include "viewers/image/ViewerFileActions.h"

#include "core/helpers/PhotoLibrary.h"
#include "core/helpers/URLOperations.h"
#include "core/local/FileHandlerLocal.h"
#include "core/types/ImageDrawing.h"
#include "core/ui/BookmarkEditorRegistry.h"
#include "core/ui/DismissableNavigationController.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/AlertRequest.h"
#include "platform/ui/Screen.h"
#include "viewers/image/PrintFileOutput.h"
#include "viewers/pages/DecodeBudget.h"
#include "viewers/pages/ImageSource.h"

#include <QFileInfo>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>

#include <sys/stat.h>

namespace zembo {

namespace {

// Empty until setPrinterFactory() fills it. A filled factory takes the place of the print panel
// and makes printingAvailable() true even where no printer is installed.
ViewerFileActions::PrinterFactory &printerFactory()
{
    static ViewerFileActions::PrinterFactory factory;
    return factory;
}

AlertRequest notice(const QString &message)
{
    AlertRequest request;
    request.message = message;
    request.cancelButtonTitle = localizedString("Close");
    return request;
}

// Centres the fitted picture by its upright size, then scales and turns the painter so that the
// stored pixels can be drawn in their own coordinates. With a fit of 0.5, a picture of 4000 by
// 3000 on a page of 2000 by 2000 covers 2000 by 1500 and starts 250 pixels down.
void drawPicture(QPainter &painter, const QRectF &page, const QString &path)
{
    // The picture at the printer's resolution, never more than the viewers' budget.
    DecodeBudget budget(DecodeBudget::viewerBytes);
    ImageSource source(path, budget);
    if (!source.isValid())
        return;
    const QSizeF upright = source.pixelSize();
    const double fit = aspectFitScale(upright.width(), upright.height(), page.width(), page.height(), false,
                                      AspectMode::Fit);
    // Capped at 1, since a picture enlarged to fill the page has no more detail to decode; the
    // painter does the enlarging.
    const ImageSource::Level level = source.levelForScale(std::min(1.0, fit));
    if (level.image.isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(page.left() + (page.width() - upright.width() * fit) / 2,
                      page.top() + (page.height() - upright.height() * fit) / 2);
    painter.scale(fit, fit);
    painter.setTransform(orientationTransform(source.orientation(), source.storedSize()), true);
    // The target is the full stored size whichever level was decoded, so a reduced level is
    // stretched over the same area.
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(source.storedSize())), level.image);
    painter.restore();
}

// Draws each page of the range centred on its own sheet. False when the document is not ready or
// the printer refuses a new page.
bool drawPDF(QPainter &painter, QPrinter &printer, const QRectF &page, QPdfDocument &document)
{
    if (document.status() != QPdfDocument::Status::Ready)
        return false;
    int first = 0;
    int last = document.pageCount() - 1;
    // The printer counts pages from 1, the document from 0: a range of 3 to 5 in a document of 4
    // pages gives the indexes 2 to 3. With fromPage() at 0 the whole document prints.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = printer.fromPage() - 1;
        last = std::min(last, printer.toPage() - 1);
    }
    for (int index = first; index <= last; ++index) {
        // The painter already begins on a fresh page, so newPage() comes only between pages; one
        // before the first would leave a blank sheet in front.
        if (index > first && !printer.newPage())
            return false;
        const QSizeF points = document.pagePointSize(index);
        const double fit = aspectFitScale(points.width(), points.height(), page.width(), page.height(), false,
                                          AspectMode::Fit);
        // Here fit is printer pixels per point: at 2.0 a page of 600 by 800 points is rendered at
        // 1200 by 1600 pixels and drawn at that size.
        const QSize pixels = (points * fit).toSize();
        const QImage rendered = document.render(index, pixels);
        painter.drawImage(QRectF(page.topLeft() + QPointF((page.width() - pixels.width()) / 2.0,
                                                          (page.height() - pixels.height()) / 2.0),
                                 QSizeF(pixels)),
                          rendered);
    }
    return true;
}

} // namespace

ViewerFileActions::ViewerFileActions(Screen *viewer, Hooks hooks)
    : QObject(viewer), m_viewer(viewer), m_hooks(std::move(hooks))
{}

bool ViewerFileActions::printingAvailable()
{
    return printerFactory() || !QPrinterInfo::availablePrinters().isEmpty();
}

void ViewerFileActions::setPrinterFactory(PrinterFactory factory)
{
    printerFactory() = std::move(factory);
}

std::unique_ptr<QPrinter> ViewerFileActions::injectedPrinter()
{
    return printerFactory() ? printerFactory()() : nullptr;
}

void ViewerFileActions::registerBookmarkEditor(BookmarkEditorFactory factory)
{
    BookmarkEditorRegistry::registerEditor(std::move(factory));
}

bool ViewerFileActions::bookmarksAvailable()
{
    return BookmarkEditorRegistry::available();
}

// Runs on a worker when called from runPrintJob(). The order matters: output is made before the
// painter begins, because it may change the file name the printer opens, and place() comes last,
// once painter.end() has finished the file and the printer reports neither an error nor an abort.
bool ViewerFileActions::printFile(QPrinter &printer, const QByteArray &path, bool isPDF, int *errorCode,
                                  QPdfDocument *document)
{
    // As root, a file printed into is written privately first and then placed safely.
    PrintFileOutput output(printer);
    QPainter painter;
    // A PDF prints only from a loaded document: nothing is begun without one.
    bool drawn = (!isPDF || document) && output.isReady() && painter.begin(&printer);
    if (drawn) {
        const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
        // Outside full-page mode a printer's painter has its origin at the corner of the printable
        // area, so only the size of that area is kept.
        const QRectF target(QPointF(0, 0), page.size());
        if (isPDF)
            drawn = drawPDF(painter, printer, target, *document);
        else
            drawPicture(painter, target, QFile::decodeName(path));
        // end() stands first so that it runs even when drawing failed.
        drawn = painter.end() && drawn;
    }
    const bool completed = drawn && printer.printerState() != QPrinter::Error &&
                           printer.printerState() != QPrinter::Aborted && output.place();
    *errorCode = completed ? 0 : int(printer.printerState());
    return completed;
}

void ViewerFileActions::printAction(const QString &path, bool pageRangeShown, QWidget *anchor,
                                    std::shared_ptr<QPdfDocument> document)
{
    printAction(QFile::encodeName(path), pageRangeShown, anchor, std::move(document));
}

void ViewerFileActions::printAction(const QByteArray &path, bool pageRangeShown, QWidget *anchor,
                                    std::shared_ptr<QPdfDocument> document)
{
    static_cast<void>(anchor);
    if (m_hooks.invalidateScreenTimer)
        m_hooks.invalidateScreenTimer();
    // The name as text, for the job's name and the report; the file is reached by its bytes.
    const QFileInfo shown(QFile::decodeName(path));
    struct stat st;
    // stat() follows links, so a link to a regular file prints, while a folder or a missing file
    // does not.
    if (!printingAvailable() || ::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // A loaded document marks a PDF whatever the name says; otherwise the suffix decides, in upper
    // or lower case. A PDF known by its name alone comes without a document, and printFile() then
    // reports failure.
    const bool isPDF = document || shown.suffix().compare("pdf", Qt::CaseInsensitive) == 0;
    // With a factory set no panel is shown: the job starts at once on the printer it returns.
    if (printerFactory()) {
        std::shared_ptr<QPrinter> printer = printerFactory()();
        printer->setDocName(shown.fileName());
        printer->setDuplex(QPrinter::DuplexNone);
        runPrintJob(std::move(printer), path, isPDF, document);
        if (m_hooks.startScreenTimer)
            m_hooks.startScreenTimer();
        return;
    }
    // The print panel: the desktop's printers and their options.
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setDocName(shown.fileName());
    printer->setDuplex(QPrinter::DuplexNone);
    // The panel gets a bare pointer; the lambda below shares ownership of the printer and so keeps
    // it alive for the panel and the job.
    auto *panel = new QPrintDialog(printer.get(), m_viewer);
    panel->setOption(QAbstractPrintDialog::PrintPageRange, pageRangeShown);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ViewerFileActions> self(this);
    connect(panel, &QDialog::finished, this, [self, printer, path, isPDF, document](int result) {
        if (!self)
            return;
        if (self->m_hooks.startScreenTimer)
            self->m_hooks.startScreenTimer();
        if (result == QDialog::Accepted)
            self->runPrintJob(printer, path, isPDF, document);
    });
    panel->open();
}

// The worker shares ownership of the printer and the document, so both last until the job ends
// even if the viewer closes meanwhile. The printing then still runs to its end, but with self null
// no alert is shown and printFinished is not sent.
void ViewerFileActions::runPrintJob(std::shared_ptr<QPrinter> printer, const QByteArray &path, bool isPDF,
                                    std::shared_ptr<QPdfDocument> document)
{
    QPointer<ViewerFileActions> self(this);
    const QString name = QFileInfo(QFile::decodeName(path)).fileName();
    runInBackground([self, printer, path, isPDF, name, document] {
        int code = 0;
        const bool completed = printFile(*printer, path, isPDF, &code, document.get());
        runOnMain([self, completed, code, name] {
            if (!self)
                return;
            QWidget *parent = self->m_viewer;
            if (completed) {
                AlertPresenter::shared().present(
                    notice(localizedStringWithArgument("Printing of file %@ completed successfully.", name)),
                    parent, [](const AlertAnswer &) {});
            } else {
                // The placeholders are replaced by name in the translated text, so a translation
                // may put them in either order.
                const QString message =
                    localizedString("Printing failed due to error in domain %@ with error code %u.")
                        .replace(QStringLiteral("%@"), QStringLiteral("QPrinter"))
                        .replace(QStringLiteral("%u"), QString::number(code));
                AlertPresenter::shared().present(AlertRequest::error(message), parent,
                                                 [](const AlertAnswer &) {});
            }
            emit self->printFinished(completed);
        });
    });
}

void ViewerFileActions::showBookmarks(const QString &path)
{
    showBookmarks(QFile::encodeName(path));
}

// The URL is built from the bytes, the title from the decoded name without its last suffix:
// "holiday.2.jpg" gives "holiday.2".
void ViewerFileActions::showBookmarks(const QByteArray &path)
{
    showBookmarkForURL(URLOperations::fileURLWithPathBytes(path),
                       QFileInfo(QFile::decodeName(path)).completeBaseName());
}

void ViewerFileActions::showBookmarkForURL(const QUrl &url, const QString &title)
{
    if (m_hooks.invalidateScreenTimer)
        m_hooks.invalidateScreenTimer();
    if (!bookmarksAvailable() || !m_viewer)
        return;
    Screen *editor = BookmarkEditorRegistry::editorForNewBookmark(url, title);
    if (!editor)
        return;
    auto *navigation = new DismissableNavigationController(editor);
    QPointer<ViewerFileActions> self(this);
    // The timer stands still while the editor is open and starts again once its navigation
    // controller is dismissed.
    connect(navigation, &Screen::dismissed, this, [self] {
        if (self && self->m_hooks.startScreenTimer)
            self->m_hooks.startScreenTimer();
    });
    m_viewer->presentScreen(navigation, true, Screen::FormSheet);
}

void ViewerFileActions::deleteAction(const QString &path, QWidget *anchor, std::function<void()> onDeleted)
{
    deleteAction(QFile::encodeName(path), anchor, std::move(onDeleted));
}

// Asks with an action sheet first and goes on only for button 0, the destructive one; the timer
// restarts whatever the answer. onDeleted runs on the main thread, and only after the removal
// succeeded.
void ViewerFileActions::deleteAction(const QByteArray &path, QWidget *anchor, std::function<void()> onDeleted)
{
    if (m_hooks.invalidateScreenTimer)
        m_hooks.invalidateScreenTimer();
    // Read once and captured, so the file is treated as the button said even if the preference
    // changes while the sheet is open.
    const bool useTrash = Preferences::shared().useTrash();
    AlertRequest sheet;
    sheet.style = AlertRequest::Style::ActionSheet;
    sheet.destructiveButtonTitle = localizedString(useTrash ? "Move File to Trash" : "Delete File");
    sheet.cancelButtonTitle = localizedString("Cancel");
    sheet.anchor = anchor;
    QPointer<ViewerFileActions> self(this);
    AlertPresenter::shared().present(
        sheet, m_viewer, [self, path, useTrash, onDeleted](const AlertAnswer &answer) {
            if (!self)
                return;
            if (self->m_hooks.startScreenTimer)
                self->m_hooks.startScreenTimer();
            if (answer.buttonIndex != 0)
                return;
            // The removal (a move to the trash may copy across file systems) runs on a
            // worker under the overlay, which keeps the viewer from taking touches meanwhile.
            QPProgressHUD *hud = QPProgressHUD::showHUDAddedToAnimated(self->m_viewer, true);
            hud->setLabelText(localizedString("Deleting Files..."));
            const QString trash = StandardFolders::trashPath();
            runInBackground([self, path, useTrash, trash, onDeleted] {
                const bool ok = FileHandlerLocal::deleteItemAtPath(path, useTrash, trash);
                runOnMain([self, path, ok, onDeleted] {
                    if (!self)
                        return;
                    // The overlay goes before either outcome, so it does not linger over the error
                    // alert or over what onDeleted() shows next.
                    QPProgressHUD::hideHUDForViewAnimated(self->m_viewer, true);
                    if (!ok) {
                        AlertPresenter::shared().present(
                            AlertRequest::error(localizedStringWithArgument(
                                "The file %@ could not be deleted.", QFile::decodeName(path))),
                            self->m_viewer, [](const AlertAnswer &) {});
                        return;
                    }
                    if (onDeleted)
                        onDeleted();
                });
            });
        });
}

// Asks nothing, so the timer is started anew rather than stopped. Without a picture the action
// ends with a log line, and neither an alert nor a signal follows.
void ViewerFileActions::storeToCameraRoll(const QByteArray &pathBytes, bool hasPicture)
{
    if (m_hooks.startScreenTimer)
        m_hooks.startScreenTimer();
    const QString path = QFile::decodeName(pathBytes);
    ZLOG("Adding image %s to camera roll", qUtf8Printable(path));
    if (!hasPicture) {
        ZLOG("image is not found for adding to camera roll");
        return;
    }
    QPointer<ViewerFileActions> self(this);
    runInBackground([self, path, pathBytes] {
        QString error;
        const QString destination = PhotoLibrary::addFileToLibrary(pathBytes, &error);
        runOnMain([self, destination, error, path] {
            if (self)
                self->addedImageToCameraRollDidFinishSavingWithError(destination, error, path);
        });
    });
}

// Takes the worker's result on the main thread. An empty destination means failure, with the
// reason in error; storedToCameraRoll is sent in both cases, so a receiver has to check for the
// empty path.
void ViewerFileActions::addedImageToCameraRollDidFinishSavingWithError(const QString &destination,
                                                                       const QString &error,
                                                                       const QString &contextPath)
{
    ZLOG("added image to camera roll: %s", qUtf8Printable(contextPath));
    if (destination.isEmpty()) {
        AlertPresenter::shared().present(AlertRequest::error(localizedStringWithArgument(
                                             "The image could not be added to the camera roll (%@).", error)),
                                         m_viewer, [](const AlertAnswer &) {});
    } else {
        AlertPresenter::shared().present(
            notice(localizedString("The image got successfully added to the camera roll.")), m_viewer,
            [](const AlertAnswer &) {});
    }
    emit storedToCameraRoll(destination);
}

} // namespace zembo
