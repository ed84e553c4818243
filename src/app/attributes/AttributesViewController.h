#pragma once

#include "app/attributes/AttributesLayout.h"
#include "app/attributes/AttributesViewControllerDelegate.h"
#include "core/local/LocalFileOperations.h"
#include "core/store/fileInfo.h"
#include "core/ui/DateTimePickerViewController.h"
#include "platform/ui/PopoverContent.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextFieldDelegate.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;

namespace zembo {

class BarItem;
class FileHandler;
class QPProgressHUD;
class Switch;
class TableTextCell;

// The screen that shows and edits the attributes of one listed item, and in creation mode
// makes a new file, folder or symbolic link in a folder. Local items: name, owner, group,
// permissions, date and link target; folders get their size walked and files their MD5
// summed on workers. Remote items: name (renamed through the store), type, size, date.
// Main thread; workers report through a QPointer and are told to stop when the screen
// disappears or goes.
class AttributesViewController : public Screen,
                                 public PopoverContent,
                                 private TableViewDataSource,
                                 private TableViewDelegate,
                                 private TextFieldDelegate,
                                 private DateTimePickerViewControllerDelegate
{
    Q_OBJECT

public:
    enum class FileType { Directory, Regular, SymbolicLink, Socket, CharacterSpecial, BlockSpecial, Unknown };

    // A local item (or, with create, a folder to make an item in); nothing when a local
    // item cannot be examined.
    static std::unique_ptr<AttributesViewController>
    createWithFileURLFileHandlerCreate(const QUrl &url, FileHandler *fileHandler, bool create);
    // An item of a remote store, from its listing record.
    AttributesViewController(const QUrl &url, FileHandler *fileHandler, const fileInfo &info);
    ~AttributesViewController() override;

    const AttributesViewControllerDelegate &delegate() const { return m_delegate; }
    void setDelegate(const AttributesViewControllerDelegate &delegate) { m_delegate = delegate; }
    bool isPopOver() const { return m_popOver; }
    void setPopOver(bool popOver);

    // ---- bar buttons ----
    void cancelAction();
    void doneAction() override;
    void createAction();
    // In a popover, closing it applies the changes and reports them.
    DismissalRule popoverDismissalRule() const override
    {
        return m_popOver ? DismissalRule::ApplyDoneAndReport : DismissalRule::Nothing;
    }
    BarItem *cancelItem() const { return m_cancelItem; }
    BarItem *doneItem() const { return m_doneItem; }
    // Creation in a remote folder waits for the store: the screen and its bar buttons are
    // off until then; the store turns them on again when the creation failed.
    void setInteractionEnabled(bool enabled);

    // ---- state (read by tests and the table) ----
    QUrl fileURL() const { return m_fileURL; }
    bool shouldCreate() const { return m_shouldCreate; }
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &name);
    QString linkTarget() const { return m_linkTarget; }
    void setLinkTarget(const QString &target);
    FileType fileType() const { return m_fileType; }
    quint32 fileTypeIndex() const { return m_fileTypeIndex; }
    void setFileTypeIndex(quint32 index) { m_fileTypeIndex = index; }
    quint64 fileSize() const { return m_fileSize; }
    quint64 fileCount() const { return m_fileCount; }
    QString md5Sum() const { return m_md5Sum; }
    QString owner() const { return m_owner; }
    QString group() const { return m_group; }
    QStringList users() const { return m_users; }
    QStringList groups() const { return m_groups; }
    quint32 ownerIndex() const { return m_ownerIndex; }
    quint32 groupIndex() const { return m_groupIndex; }
    void setOwnerIndex(quint32 index) { m_ownerIndex = index; }
    void setGroupIndex(quint32 index) { m_groupIndex = index; }
    quint32 userPermissions() const { return m_userPermissions; }
    quint32 groupPermissions() const { return m_groupPermissions; }
    quint32 worldPermissions() const { return m_worldPermissions; }
    void setPermissions(quint32 user, quint32 group, quint32 world);
    QDateTime date() const { return m_date; }
    void updateDate(const QDateTime &date) override;
    bool applyHierarchically() const { return m_applyHierarchically; }
    void setApplyHierarchically(bool on);
    bool isMountPoint() const { return m_isMountPoint; }
    // True once the account lists are read (the owner and group lists can be opened).
    bool accountsLoaded() const { return m_accountsLoaded; }
    QString localizedFileType() const;
    TableView *tableView() const { return m_table; }
    QList<AttributesLayout::Section> layoutSections() const;
    // The row widget of a row kind (tests read what it shows).
    TableTextCell *cellForRow(AttributesLayout::Row row) const { return m_cells.value(int(row)); }
    // Touches a row by its kind, as the table does.
    void selectRow(AttributesLayout::Row row);
    // The hierarchical apply runs (its overlay is shown).
    bool isApplying() const { return m_applyRunning; }
    QPProgressHUD *hud() const { return m_hud; }
    // Whether the iPod-library import exists (no such import on Linux); tests turn it on.
    static void setExistsGremlin(bool exists);
    // The removable-drive service: whether a canonical path is a drive's mount point, and
    // unmounting it. Unset, the "Unmount" row never shows.
    static void setRemovableDrives(std::function<bool(const QString &path)> isMountPoint,
                                   std::function<void(const QString &path)> unmount);

    static QString permissionsAsString(quint32 permissions)
    {
        return AttributesLayout::permissionsAsString(permissions);
    }

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // A text field took the keyboard: its row scrolls to the top so the keyboard leaves it
    // in sight. On Linux this follows the focus, with or without a touch keyboard.
    void keyboardDidShow();

protected:
    void changeEvent(QEvent *event) override;

signals:
    // The folder walk reported totals (tests wait on these).
    void fileSizeUpdated();
    void md5SumUpdated();
    void applyFinished();

private:
    AttributesViewController(const QUrl &url, FileHandler *fileHandler, bool create);
    bool examineLocalItem();
    void examineCreationFolder();
    void takeAccounts();
    void loadView();
    TableTextCell *makeRow(AttributesLayout::Row row, const char *label, QWidget *detail);
    void refreshRows();
    AttributesLayout::Inputs layoutInputs() const;
    void endEditing();
    void startFolderWalk();
    void startChecksum();
    void stopWorkers();
    void updateFileSize();
    void updateMD5Sum(const QString &sum);
    void showAlert(const QString &title, const QString &message);
    // Puts the link on the clipboard as plain text.
    static void copyPublicLink(const QUrl &link);
    void closeScreen();
    void reportChanged();
    bool applyLocalChanges();
    void startHierarchicalApply(const QByteArray &path);
    void doneRemote();
    void pushList(Screen *list);
    void openWithAction();
    void addToCameraRoll();
    QString mimeTypeOfItem() const;

    int numberOfSectionsInTableView(TableView *tableView) override;
    int tableViewNumberOfRowsInSection(TableView *tableView, int section) override;
    TableViewCell *tableViewCellForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    QString tableViewTitleForHeaderInSection(TableView *tableView, int section) override;
    bool tableViewCanEditRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    qreal tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath) override;
    bool textFieldShouldBeginEditing(QLineEdit *textField) override;
    void textFieldDidEndEditing(QLineEdit *textField) override;

    QUrl m_fileURL;
    QPointer<FileHandler> m_fileHandler;
    QUrl m_publicURL;
    // The store makes the entry's public link on its service when "Copy Public Link" is tapped.
    bool m_publicLinkOnService = false;
    bool m_shouldCreate = false;
    bool m_remote = false;
    bool m_isMountPoint = false;
    QString m_mountPoint;
    QString m_fileName;
    QString m_linkTarget;
    bool m_applyHierarchically = false;
    quint64 m_fileSize = 0;
    bool m_sizeUnknown = false; // a remote file listed without a readable size
    quint64 m_fileCount = 0;
    FileType m_fileType = FileType::Unknown;
    quint32 m_fileTypeIndex = 0;
    QString m_md5Sum;
    bool m_md5Known = false;
    QString m_owner;
    QString m_group;
    quint32 m_ownerIndex = 0;
    quint32 m_groupIndex = 0;
    QStringList m_users;
    QStringList m_groups;
    bool m_accountsLoaded = false;
    quint32 m_userPermissions = 0;
    quint32 m_groupPermissions = 0;
    quint32 m_worldPermissions = 0;
    QDateTime m_date;
    bool m_popOver = false;
    AttributesViewControllerDelegate m_delegate;

    // The item as examined, for Done's comparisons and identity checks.
    LocalFileOperations::FileId m_examined;
    uid_t m_examinedUid = 0;
    gid_t m_examinedGid = 0;
    mode_t m_examinedMode = 0;
    QString m_examinedName; // the name as shown when examined
    QString m_examinedOwner;
    QString m_examinedGroup;

    TableView *m_table = nullptr;
    BarItem *m_cancelItem = nullptr;
    BarItem *m_doneItem = nullptr;
    QHash<int, TableTextCell *> m_cells;
    QLineEdit *m_nameField = nullptr;
    QLineEdit *m_linkField = nullptr;
    Switch *m_applySwitch = nullptr;
    QPointer<QPProgressHUD> m_hud;
    bool m_applyRunning = false;
    std::shared_ptr<std::atomic<bool>> m_applyCancelled;

    std::shared_ptr<std::atomic<bool>> m_walkStop;
    quint64 m_walkNumber = 0;
    std::shared_ptr<std::atomic<bool>> m_checksumStop;
    bool m_renameSetMove = false;
    quint32 m_fileActionBeforeRename = 0;

    static std::function<bool(const QString &)> s_isMountPoint;
    static std::function<void(const QString &)> s_unmountRemovableDrive;
};

} // namespace zembo
