#pragma once

#include "BLByteArray.h"
#include "BLControllerPropertyBits.h"
#include "BLError.h"
#include "BLFileIO.h"
#include "BLFileReference.h"
#include "BLProgressTracker.h"
#include "HexEditorControllerDelegate.h"

#include "platform/ui/Screen.h"
#include "platform/ui/SearchBar.h"

#include <QImage>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>
#include <memory>
#include <thread>

class QProgressBar;

namespace zembo {
class ActivityIndicatorView;
class BarItem;
class Toolbar;
} // namespace zembo

namespace byteloom {

class BLController;
class BLHexTextRepresenter;
class BLLayoutRepresenter;
class BLLineCountingRepresenter;
class BLStringEncodingTextRepresenter;
class BLUndoManager;
class BLVerticalScrollerRepresenter;
class HexEditorSaveFileIO;
struct HexEditorSaveJob;
class HexEditorSearch;

// The screen that opens any local regular file as raw bytes: line offsets, hexadecimal and
// text columns and a scroller over a byte array read from the file on demand, a toolbar
// (search, go to, line numbers, insert or overwrite, full screen, bookmark), a search bar
// in its place while searching, Save on the left of the navigation bar and Done on the
// right. Saving writes the document into the file in place on a worker thread, with the
// progress in the toolbar; afterwards the document is read again from the rewritten file.
// Defined over three files: assembly and bars, save, search and go-to.
class HexEditorController : public zembo::Screen,
                            private zembo::SearchBarDelegate,
                            private BLProgressTrackerDelegate
{
    Q_OBJECT
public:
    static constexpr int kErrorTag = 0;
    static constexpr int kSaveQuestionTag = 20;
    static constexpr int kGotoTag = 21;
    static constexpr int kChangedByAnotherProgramTag = 22;
    static constexpr int kSaveElsewhereTag = 23;
    static constexpr int kPartialSaveTag = 24;

    // initWithFilePath: nothing is opened yet; the title is the path's last component.
    explicit HexEditorController(const QString &filePath, QWidget *parent = nullptr);
    // The screen for a path, or null after an "Error" alert when the file cannot be opened
    // or is not a regular file (a FIFO, folder, socket or device is refused without waiting).
    static HexEditorController *create(const QString &filePath);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8); the
    // path as text is for the title and messages only.
    static HexEditorController *createWithPathBytes(const QByteArray &filePath);
    ~HexEditorController() override;

    // Pictures of the toolbar by the names the screen uses ("ZoomOut.png" and so on), given
    // by the program at start; without a source the items show their titles.
    static void setImageSource(std::function<QImage(const QString &name)> source);
    // Opens the bookmark editor for the screen's file; without one Bookmarks is disabled.
    static void setBookmarkEditor(std::function<void(HexEditorController &screen)> editor);
    // Replaces the save's system calls (tests inject failures).
    void setFileIO(std::shared_ptr<BLFileIO> io) { m_fileIO = std::move(io); }

    HexEditorControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(HexEditorControllerDelegate *delegate) { m_delegate = delegate; }

    // Builds the editor (loadView). False, after an "Error" alert, when the file cannot be
    // opened. create() does it; a screen made with the constructor loads on first showing.
    bool loadView();
    bool isViewLoaded() const { return m_loaded; }

    QString filePath() const { return m_filePath; }
    // The path as opened, in bytes.
    QByteArray filePathBytes() const { return m_filePathBytes; }
    BLController *fileController() const { return m_fileController.get(); }
    BLLayoutRepresenter *layoutRep() const { return m_layoutRep.get(); }
    BLLineCountingRepresenter *lineRep() const { return m_lineRep.get(); }
    BLHexTextRepresenter *hexRep() const { return m_hexRep.get(); }
    BLStringEncodingTextRepresenter *asciiRep() const { return m_asciiRep.get(); }
    HexEditorSearch *search() const { return m_search.get(); }
    zembo::Toolbar *toolbar() const { return m_toolbar; }
    zembo::SearchBar *searchbar() const { return m_searchbar; }
    QList<zembo::BarItem *> barItems() const { return m_barItems; }
    zembo::BarItem *doneButton() const { return m_doneButton; }
    zembo::BarItem *saveButton() const { return m_saveButton; }
    zembo::BarItem *searchItem() const { return m_searchItem; }
    zembo::BarItem *gotoItem() const { return m_gotoItem; }
    zembo::BarItem *twoColumnItem() const { return m_twoColumnItem; }
    zembo::BarItem *threeColumnItem() const { return m_threeColumnItem; }
    zembo::BarItem *insertItem() const { return m_insertItem; }
    zembo::BarItem *replaceItem() const { return m_replaceItem; }
    zembo::BarItem *hideItem() const { return m_hideItem; }
    zembo::BarItem *showItem() const { return m_showItem; }
    zembo::BarItem *bookmarksItem() const { return m_bookmarksItem; }
    QProgressBar *saveProgressView() const { return m_saveProgressView; }
    bool isFullScreen() const { return m_fullScreen; }
    bool isSearchActive() const { return m_searchActive; }
    bool isSearchBarRed() const { return m_searchBarRed; }
    // Spins in the search bar while a search runs.
    zembo::ActivityIndicatorView *searchSpinner() const { return m_searchSpinner; }
    bool isSaving() const { return m_save != nullptr; }
    // Whether the line numbers are hidden, or are being hidden by the running fade.
    bool lineNumbersHidden() const;
    // The bars are moving (0.3 s), the search bar or the toolbar sliding in (0.2 s, 0.3 s) or
    // the line numbers fading (0.2 s).
    bool isAnimating() const { return m_barAnimation || m_barSlide || m_lineNumberAnimation; }
    static constexpr int searchBarInMs = 200;
    static constexpr int searchBarOutMs = 300;
    // Whether the file can be written (checked at open) and nothing has turned editing off.
    bool canSave() const { return m_writable && !m_editingDisabled; }
    // The document differs from what was last read or saved.
    bool hasUnsavedChanges() const;
    qreal keyboardHeight() const { return m_keyboardHeight; }
    // The on-screen keyboard's height (from the input method; tests set it).
    void setKeyboardHeight(qreal height);
    unsigned permissions() const { return m_permissions; }
    QString owner() const { return m_owner; }
    QString group() const { return m_group; }

    // Toolbar and navigation actions.
    void doneAction();
    void saveAction();
    void cancelAction();
    void showTwoColumns();
    void showThreeColumns();
    void setInsertMode();
    void setReplaceMode();
    void hideBars();
    void showBars();
    void showBookmarks();
    void gotoByteIndex();
    void showSearchbar();
    void cancelSearchBarEditing();
    void layoutViewsAnimated(bool animated);
    // The bar coming in slides up from below its place over the one going, which hides at the
    // end; a running slide is finished first.
    void slideBarIn(QWidget *incoming, QWidget *outgoing, int milliseconds);
    void finishBarSlide();

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    bool prefersStatusBarHidden() const override;
    // Done, No or a save with closing has closed the screen (dismissed when presented).
    bool isClosed() const { return m_closed; }

signals:
    // A save ended: true when the file holds the document.
    void saveFinished(bool ok);
    // A search result was applied: true for a match.
    void searchFinished(bool matched);
    // A read of the file failed (reported once).
    void readFailed();
    void closed();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Assembly and bars.
    void setUpFileMultipleViewIntoViewForPath(QWidget *host, BLRef<BLFileReference> file);
    void storeFileAttributes();
    void storePreferences();
    void replaceSlotItem(zembo::BarItem *oldItem, zembo::BarItem *newItem);
    void fadeLineNumbersTo(qreal alpha);
    void updateSaveItem();
    void setEditingDisabled(const QString &reason);
    void controllerChangedProperties(BLControllerPropertyBits bits);
    void showError(const QString &message);
    void close();
    static QIcon iconNamed(const QString &name);

    // Save.
    void askToSaveBeforeClosing();
    // Writes the document into targetPath, which must still name the file `expected` refers to.
    void startSave(const std::string &targetPath, bool closeAfterwards, BLRef<BLFileReference> expected);
    void enterSavingState();
    void leaveSavingState();
    void progressTrackerDidChangeProgressTo(BLProgressTracker &tracker, double fraction) override;
    void progressTrackerDidFinish(BLProgressTracker &tracker) override;
    void saveFailed(const HexEditorSaveJob &job);
    void offerReloadOrSaveElsewhere();
    void askForOtherPath();
    // After a save into the file that failed part-way: the document is made to read the bytes
    // already written from their new places, and Save Elsewhere is offered.
    bool keepEditsAfterPartialSave(const std::vector<BLRange> &written,
                                   const std::vector<BLUnwrittenBytes> &unwritten);
    void offerSaveElsewhereAfterPartialSave(const QString &message);
    // Makes the new, empty file of Save Elsewhere: exclusively, never through a link, with the
    // mode the umask leaves and the owner of the folder it is in; null (after telling the user)
    // when it cannot be made.
    BLRef<BLFileReference> createFileForSaveElsewhere(const QByteArray &path);
    // The title for a path given as bytes: its last component as the file listing shows it.
    static QString titleForPath(const QByteArray &path);
    // Reads the file at path as a new document; with `sameAs` only while the path names that
    // file (the one a save just wrote), else editing stops.
    bool reloadDocument(const std::string &path, bool keepPosition, const BLFileReference *sameAs = nullptr);
    void waitForSave();

    // Search bar.
    void searchBarTextDidChange(zembo::SearchBar *searchBar, const QString &text) override;
    void searchBarSearchButtonClicked(zembo::SearchBar *searchBar) override;
    void searchBarCancelButtonClicked(zembo::SearchBar *searchBar) override;
    void searchBarSelectedScopeButtonIndexDidChange(zembo::SearchBar *searchBar, int index) override;
    void searchBarTextDidBeginEditing(zembo::SearchBar *searchBar) override;
    bool searchBarShouldBeginEditing(zembo::SearchBar *searchBar) override;
    void searchBarTextDidEndEditing(zembo::SearchBar *searchBar) override;
    void resetSearchBarColours();
    // The bar colour of the navigation bar the screen sits under (none: the plain look).
    std::optional<QColor> navigationBarTint() const;
    void applyCancelButtonRule();
    void updateSearchSpinner();

    QString m_filePath;
    QByteArray m_filePathBytes;
    // The path with every link resolved at open: what the save writes.
    std::string m_resolvedPath;
    zembo::SearchBar *m_searchbar = nullptr;
    zembo::ActivityIndicatorView *m_searchSpinner = nullptr;
    QString m_cancelButtonStyle;
    zembo::Toolbar *m_toolbar = nullptr;
    zembo::BarItem *m_doneButton = nullptr, *m_saveButton = nullptr;
    zembo::BarItem *m_searchItem = nullptr, *m_twoColumnItem = nullptr, *m_threeColumnItem = nullptr,
                   *m_insertItem = nullptr, *m_replaceItem = nullptr, *m_gotoItem = nullptr,
                   *m_hideItem = nullptr, *m_showItem = nullptr, *m_bookmarksItem = nullptr,
                   *m_flexItem = nullptr, *m_progressItem = nullptr;
    QList<zembo::BarItem *> m_barItems;
    QPointer<QVariantAnimation> m_barAnimation;
    QPointer<QVariantAnimation> m_barSlide;
    QPointer<QVariantAnimation> m_lineNumberAnimation;
    bool m_lineNumbersHidden = false;
    QProgressBar *m_saveProgressView = nullptr;
    std::unique_ptr<BLController> m_fileController;
    std::shared_ptr<BLLayoutRepresenter> m_layoutRep;
    std::shared_ptr<BLLineCountingRepresenter> m_lineRep;
    std::shared_ptr<BLHexTextRepresenter> m_hexRep;
    std::shared_ptr<BLStringEncodingTextRepresenter> m_asciiRep;
    std::shared_ptr<BLVerticalScrollerRepresenter> m_scrollerRep;
    std::shared_ptr<BLUndoManager> m_undoManager;
    std::unique_ptr<HexEditorSearch> m_search;
    std::unique_ptr<HexEditorSaveJob> m_save;
    std::shared_ptr<BLFileIO> m_fileIO;
    // The file the document was read from, as it was then.
    BLRef<BLFileReference> m_openedFile;
    std::uint32_t m_savedGeneration = 0;
    BLByteArray *m_savedArray = nullptr;
    unsigned m_permissions = 0;
    QString m_owner, m_group;
    bool m_loaded = false;
    bool m_writable = true;
    bool m_editingDisabled = false;
    bool m_fullScreen = false;
    bool m_searchActive = false;
    bool m_searchBarRed = false;
    bool m_closed = false;
    qreal m_keyboardHeight = 0;
    int m_observer = 0;
    HexEditorControllerDelegate *m_delegate = nullptr;
};

} // namespace byteloom
