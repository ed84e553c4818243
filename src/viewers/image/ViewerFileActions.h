#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QPdfDocument;
class QPrinter;
class QWidget;

namespace zembo {

class Screen;

// The file actions of the picture and PDF viewers: print, add a bookmark, delete or move to
// the trash, add to the photo library. Each keeps the viewer's bars up while its panel is
// open (through the timer hooks) and reports to the user with the alert presenter.
class ViewerFileActions : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        std::function<void()> startScreenTimer;
        std::function<void()> invalidateScreenTimer;
    };

    ViewerFileActions(Screen *viewer, Hooks hooks);

    // Printing is offered when a printer is installed (or one is injected).
    static bool printingAvailable();
    // Tests inject a printer (one that prints into a PDF); an empty function removes it.
    // With an injected printer no print panel opens.
    using PrinterFactory = std::function<std::unique_ptr<QPrinter>()>;
    static void setPrinterFactory(PrinterFactory factory);
    // A printer from the injected factory, or none (then the print panel asks).
    static std::unique_ptr<QPrinter> injectedPrinter();

    // The bookmark editor of BookmarkEditorRegistry (registered by the bookmarks library;
    // until then the bookmark item is disabled).
    using BookmarkEditorFactory = std::function<Screen *(const QUrl &url, const QString &title)>;
    static void registerBookmarkEditor(BookmarkEditorFactory factory);
    static bool bookmarksAvailable();

    // Prints the file: a picture fitted on the page, upright; a PDF page by page from the
    // document its viewer has loaded (and unlocked). A PDF is never loaded here: a file that
    // never finishes loading would hold the printing for good, so without a loaded document
    // a PDF's printing fails.
    void printAction(const QString &path, bool pageRangeShown, QWidget *anchor,
                     std::shared_ptr<QPdfDocument> document = nullptr);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8).
    void printAction(const QByteArray &path, bool pageRangeShown, QWidget *anchor,
                     std::shared_ptr<QPdfDocument> document = nullptr);
    void showBookmarks(const QString &path);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8).
    void showBookmarks(const QByteArray &path);
    // The bookmark editor for any address and title (the web viewer's pages).
    void showBookmarkForURL(const QUrl &url, const QString &title);
    // Asks, then deletes (or moves to the trash); onDeleted runs after a success.
    void deleteAction(const QString &path, QWidget *anchor, std::function<void()> onDeleted);
    void deleteAction(const QByteArray &path, QWidget *anchor, std::function<void()> onDeleted);
    // Copies the file into the photo library on a worker; a page without a decodable
    // picture is not added (only logged).
    void storeToCameraRoll(const QByteArray &path, bool hasPicture);

    // Runs the printing of the file (or of the loaded PDF document) on the calling thread:
    // true when the job completed; else *errorCode holds the printer's state.
    static bool printFile(QPrinter &printer, const QByteArray &path, bool isPDF, int *errorCode,
                          QPdfDocument *document = nullptr);

signals:
    // A print job or a photo-library copy has ended and its alert is shown.
    void printFinished(bool completed);
    void storedToCameraRoll(const QString &destination);

private:
    void runPrintJob(std::shared_ptr<QPrinter> printer, const QByteArray &path, bool isPDF,
                     std::shared_ptr<QPdfDocument> document);
    void addedImageToCameraRollDidFinishSavingWithError(const QString &destination, const QString &error,
                                                        const QString &contextPath);

    QPointer<Screen> m_viewer;
    Hooks m_hooks;
};

} // namespace zembo
