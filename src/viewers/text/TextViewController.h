#pragma once

#include "platform/ui/Screen.h"
#include "platform/ui/SearchBar.h"
#include "viewers/text/TextFileLoader.h"

#include <QColor>
#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>

class QLabel;
class QTextDocument;

namespace zembo {

class BarItem;
class TouchTextView;
class ViewerHost;

// The text viewer and editor of one local file. The file is read on a worker behind the
// host's overlay; Edit is offered only when what the editor shows writes back as exactly
// the file's bytes. Save writes through SafeFileWriter in the file's encoding, byte-order
// mark and line ends, and reports every save to the host (a cache copy is uploaded again).
class TextViewController : public Screen, private SearchBarDelegate
{
    Q_OBJECT
public:
    static constexpr int kAlertTag = 40;      // errors and notices
    static constexpr int kReplaceTag = 41;    // "The file was changed by another program."
    static constexpr int kLineEndsTag = 42;   // mixed line ends at Save
    static constexpr int kSaveAnywayTag = 43; // an XML property list that no longer parses
    static constexpr int kDropEditsTag = 44;  // another encoding while edited
    // Characters shown first of a longer text while the editor's document for all of it is built.
    static constexpr qsizetype kFirstScreen = 32 * 1024;
    // The find bar's colour while its text is found nowhere.
    static QColor notFoundTint() { return QColor(204, 40, 40); }

    TextViewController(const QString &filePath, ViewerHost *host, QWidget *parent = nullptr);
    // A path given as the bytes the system sees (a name need not be UTF-8).
    struct PathBytes
    {
        QByteArray path;
    };
    TextViewController(const PathBytes &filePath, ViewerHost *host, QWidget *parent = nullptr);
    // Property-list mode whatever the file's extension.
    static TextViewController *initWithPListPath(const QString &filePath, ViewerHost *host);
    ~TextViewController() override;

    QString filePath() const { return m_filePath; }
    TouchTextView *editableTextView() const { return m_textView; }
    bool isEditing() const { return m_editing; }
    // The whole text (or part) is in the editor.
    bool isLoaded() const { return m_result.loaded && !m_documentPending; }
    bool canEdit() const;
    const TextFileLoader::Result &loadResult() const { return m_result; }
    QString partTitle() const;

    void loadFile(const QString &encoding = {}, int part = 0);
    void setEditing(bool editing);
    void saveAction();
    void cancelAction();
    void doneAction();
    // The bookmark editor for a new bookmark of the file.
    void showBookmarks();
    // The find bar takes the toolbar's place at the bottom until it is closed: by its
    // cancel button, or by leaving it with no text.
    void showSearchbar();
    void cancelSearchBarEditing();
    bool isSearchActive() const { return m_searchActive; }
    SearchBar *searchBar() const { return m_searchbar; }
    void showHideBars();
    void hideKeyboard();
    void showEncodings();
    void reopenWithEncoding(const QString &encoding);
    void showPart(int part);
    // Searches from the current match on a worker; the newest search wins.
    // In a file shown in parts the search goes on through the following parts, round to the
    // one shown, and shows the part holding the match.
    void searchForText(const QString &text);

signals:
    // The first screen of a newly read text is in the editor (or the read failed).
    void textShown();
    // All of it is (or the read failed).
    void loaded();
    void saved();
    void searchFinished(qsizetype position);
    // A file shown in parts: all parts are found (after the first was shown).
    void partsCounted();

private:
    void applyLoad(const TextFileLoader::Result &result, bool documentFollows);
    // The whole text; `result` is its read (the first screen may have come from a head).
    void applyDocument(QTextDocument *document, const TextFileLoader::Result &result);
    void finishLoad();
    void applyPartStarts(const QList<qint64> &offsets, const QString &encoding);
    void saveBytes(const QByteArray &bytes, bool replaceChanged);
    void saveText(bool lineEndsConfirmed, bool plistConfirmed);
    void showAlert(const QString &message, int tag = kAlertTag);
    void updateItems();
    void updateLayout();
    void searchBarTextDidChange(SearchBar *searchBar, const QString &text) override;
    void searchBarSearchButtonClicked(SearchBar *searchBar) override;
    void searchBarCancelButtonClicked(SearchBar *searchBar) override;
    void searchBarTextDidEndEditing(SearchBar *searchBar) override;
    // Selects a match in the text shown, scrolls it into view and reports it.
    void showMatch(qsizetype found, qsizetype length);
    // The find bar turns red while its text is found nowhere.
    void showNotFound();
    void restoreFindBarTint();

    QByteArray m_filePathBytes; // what is read and saved
    QString m_filePath;         // the same as text, for titles and messages
    ViewerHost *m_host;
    bool m_plistMode = false;
    TextFileLoader::Result m_result;
    TouchTextView *m_textView;
    SearchBar *m_searchbar;
    QLabel *m_partLabel;
    BarItem *m_doneButton, *m_editButton, *m_cancelButton, *m_saveButton;
    BarItem *m_searchItem, *m_hideItem, *m_showItem, *m_bookmarksItem, *m_encodingItem;
    BarItem *m_previousItem, *m_nextItem, *m_doneEditingButton;
    bool m_editing = false;
    bool m_fullScreen = false;
    bool m_searchActive = false;
    bool m_readOnlyNoticeShown = false;
    quint32 m_encodingIndex = 0; // the current encoding's row in the encoding list
    int m_loadGeneration = 0;
    // The first screen is shown; the whole text follows.
    bool m_documentPending = false;
    std::optional<QString> m_deferredSearch;
    // Read by the worker still finding part starts after a load: a newer load or the end of
    // the screen stops it.
    std::shared_ptr<std::atomic<int>> m_loadRun = std::make_shared<std::atomic<int>>(0);
    // Read by the search worker walking the parts: a newer search stops it.
    std::shared_ptr<std::atomic<int>> m_searchGeneration = std::make_shared<std::atomic<int>>(0);
    qsizetype m_searchPosition = 0;
    qsizetype m_matchLength = 0;
    // A match found in another part, selected once that part is shown.
    qsizetype m_pendingMatch = -1;
    qsizetype m_pendingMatchLength = 0;
    int m_keyboardHeight = 0;
    QString m_cancelButtonStyle;
};

} // namespace zembo
