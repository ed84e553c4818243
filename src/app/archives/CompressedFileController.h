#pragma once

#include "core/archive/archiveEntry.h"
#include "core/ui/QPProgressHUDDelegate.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableViewDataSource.h"
#include "platform/ui/TableViewDelegate.h"

#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace zembo {

class BarItem;
class CompressedFileControllerDelegate;
class QPProgressHUD;
class TableView;

// The archive browser: the members of one archive as a tree (a folder row pushes its level),
// always in editing mode with check marks. Unpack extracts the checked members (all when
// none) beside the archive; Delete removes them from a zip archive. Listing, extraction
// and deletion run on workers under the overlay; closing the screen cancels them.
//
// Levels share the root's listing and selections; the root runs every worker.
class CompressedFileController : public Screen,
                                 public TableViewDataSource,
                                 public TableViewDelegate,
                                 public QPProgressHUDDelegate
{
    Q_OBJECT
public:
    enum { kPasswordTag = 1, kDeleteSheetTag = 1, kUnpackSheetTag = 2, kErrorTag = 3 };

    explicit CompressedFileController(const QString &filePath, QWidget *parent = nullptr);
    // An archive path given as the bytes the system sees (a name need not be UTF-8).
    struct PathBytes
    {
        QByteArray path;
    };
    explicit CompressedFileController(const PathBytes &filePath, QWidget *parent = nullptr);
    ~CompressedFileController() override;

    void setDelegate(CompressedFileControllerDelegate *delegate) { m_delegate = delegate; }
    // The archive's path as text (for titles and messages) and as bytes (what is read).
    QString filePath() const { return m_filePath; }
    QByteArray filePathBytes() const { return m_filePathBytes; }
    // The level's folder inside the archive ("" at the top, else ending in "/").
    QByteArray levelPath() const { return m_prefix; }
    TableView *fileTableView() const { return m_fileTableView; }
    BarItem *deleteItem() const { return m_deleteItem; }
    BarItem *unpackItem() const { return m_unpackItem; }
    const std::vector<archiveEntry> &files() const;
    int selectionCount() const;
    bool hasSelections() const { return selectionCount() > 0; }

    void updateTableContents();
    void updateFiles(const std::vector<archiveEntry> &files, bool isZip);
    // Asks for the password; the answer lists the archive again, or, when forUnpack is set,
    // runs the same extraction again with it.
    void passwordActionSheet(bool forUnpack = false);
    void alertViewClickedButtonAtIndex(int tag, int buttonIndex, const QStringList &texts);
    void unpackAction();
    void deleteAction();
    // Extracts with the accepted password, or with the one given (kept once it works).
    void unpackSelectedFiles(const std::optional<QString> &password = std::nullopt);
    void deleteSelectedFiles();
    void deselectRows();
    void removeRows(const std::vector<size_t> &rows);
    void initializeSelections();
    void updateToolbar();
    void showHUD(bool show);
    void setHUDText(const QString &text);
    void showAlertWithMessage(const QString &message);
    void doneAction();
    // Flips the selection of a row of this level (a folder row: every member below it).
    void toggleRow(int row);
    // The name a row of this level shows.
    QString rowName(int row) const
    {
        return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)].name : QString();
    }
    // Pushes the level of a folder row.
    void openFolderRow(int row);

    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    qreal tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView *tableView,
                                                           IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void hudGotCancelled(QPProgressHUD *hud) override;
    void viewDidAppear(bool animated) override;

signals:
    // The listing or the selections changed (every level redraws).
    void contentsChanged();
    // A worker ended and its result is shown (tests wait for it).
    void workFinished();

private:
    struct Row
    {
        bool folder = false;
        QString name;
        std::vector<size_t> members; // indexes into the listing
        size_t entry = 0;            // for a file row
    };
    struct Model
    {
        std::vector<archiveEntry> files;
        std::vector<bool> selected;
        std::optional<QString> password;
        bool isZip = false;
    };

    CompressedFileController(std::shared_ptr<Model> model, CompressedFileController *root,
                             const QByteArray &prefix, const QString &title);
    void setUp();
    void rebuildRows();
    void updateContentsInBackground(const std::optional<QString> &password);
    CompressedFileController *root() { return m_root ? m_root.data() : this; }
    static QByteArray treePath(const QByteArray &raw);

    QByteArray m_filePathBytes;
    QString m_filePath;
    std::shared_ptr<Model> m_model;
    QPointer<CompressedFileController> m_root;
    QByteArray m_prefix;
    std::vector<Row> m_rows;
    TableView *m_fileTableView = nullptr;
    BarItem *m_deleteItem = nullptr;
    BarItem *m_unpackItem = nullptr;
    QPointer<QPProgressHUD> m_hud;
    CompressedFileControllerDelegate *m_delegate = nullptr;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    // The open password prompt was asked for by an extraction.
    bool m_passwordForUnpack = false;
    // A folder level of this archive was pushed since the screen last appeared.
    bool m_levelShown = false;
};

} // namespace zembo
