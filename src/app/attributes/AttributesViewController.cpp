// AttributesViewController: making the screen, its rows and table, appearing and leaving,
// the folder walk and checksum workers, and row touches. Done and Create are in
// AttributesViewControllerDone.cpp.
#include "app/attributes/AttributesViewController.h"

#include "core/helpers/PhotoLibrary.h"
#include "core/helpers/URLOperations.h"
#include "core/local/FileChecksum.h"
#include "core/local/FolderSizeWalk.h"
#include "core/local/LocalAccounts.h"
#include "core/local/LocalEntryChanges.h"
#include "core/store/FileHandler.h"
#include "core/store/PublicLinkSource.h"
#include "core/types/MimeTypes.h"
#include "core/ui/ChoiceListViewController.h"
#include "core/ui/QPProgressHUD.h"
#include "core/ui/TableTextCell.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/ProcessIdentity.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/VisibleName.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Switch.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

using Row = AttributesLayout::Row;

// A field shows a name (or a link target) with its controls and direction marks as escapes;
// left as shown, it stands for the value itself, and only a change typed by the user replaces it.
QString fieldValue(const QLineEdit *field, const QString &value)
{
    return editedName(field->text(), value);
}

// A checksum shown with a line-break opportunity after every 8 digits, so that a narrow row
// wraps it instead of cutting it; the sum itself (copied, compared) has none.
QString wrappableSum(const QString &sum)
{
    // Anything but a full lower-case sum, such as the "Calculating..." text, is returned
    // unchanged. The 32 digits become four groups of 8 with three zero-width spaces between them,
    // 35 characters in all.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    if (!hex.match(sum).hasMatch())
        return sum;
    QString shown;
    for (int i = 0; i < sum.size(); i += 8)
        shown += (i ? QStringLiteral("\u200B") : QString()) + sum.mid(i, 8);
    return shown;
}

// Shared by all screens. layoutInputs() reads it at each call, so a change takes effect when a
// table next asks for its layout.
bool g_existsGremlin = false;

// The file type in a mode is one code and not a set of separate flags, hence the S_IS macros. A
// type without a branch here, such as a FIFO, becomes Unknown.
AttributesViewController::FileType fileTypeOfMode(mode_t mode)
{
    using T = AttributesViewController::FileType;
    if (S_ISDIR(mode))
        return T::Directory;
    if (S_ISREG(mode))
        return T::Regular;
    if (S_ISLNK(mode))
        return T::SymbolicLink;
    if (S_ISSOCK(mode))
        return T::Socket;
    if (S_ISCHR(mode))
        return T::CharacterSpecial;
    if (S_ISBLK(mode))
        return T::BlockSpecial;
    return T::Unknown;
}

QString formattedNumber(quint64 n)
{
    return QLocale().toString(qulonglong(n));
}

QString bytesText(quint64 n)
{
    return localizedStringWithArgument("%@ Bytes", formattedNumber(n));
}

QString mediumTimeFormat()
{
    // A short format without seconds gets them after the minutes: "h:mm AP" becomes "h:mm:ss AP".
    // A format that already has "ss" stays as it is.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("ss")))
        format.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
    return format;
}

} // namespace

// Both hooks are static and serve all screens. Without an unmount function examineLocalItem() does
// not look for a mount point at all, and without the test no folder counts as one.
std::function<bool(const QString &)> AttributesViewController::s_isMountPoint;
std::function<void(const QString &)> AttributesViewController::s_unmountRemovableDrive;

void AttributesViewController::setExistsGremlin(bool exists)
{
    g_existsGremlin = exists;
}

void AttributesViewController::setRemovableDrives(std::function<bool(const QString &)> isMountPoint,
                                                  std::function<void(const QString &)> unmount)
{
    s_isMountPoint = std::move(isMountPoint);
    s_unmountRemovableDrive = std::move(unmount);
}

// ---------------------------------------------------------------- making the screen

AttributesViewController::AttributesViewController(const QUrl &url, FileHandler *fileHandler, bool create)
    : m_fileURL(url), m_fileHandler(fileHandler), m_shouldCreate(create)
{
    // The handler knows one current screen at a time, and the newest takes the place. The
    // destructor therefore clears it just when it still names this screen.
    if (fileHandler)
        fileHandler->setCurrentController(this);
    m_md5Sum = localizedString("Calculating...");
}

// Makes a screen for an existing local item or for creating a new one, and returns null when the
// item or the local creation folder cannot be read with lstat. The state is filled in before
// loadView(), because the rows, buttons and actions built there depend on m_shouldCreate, m_remote
// and the item's name. On a null return the unique_ptr destroys the half-made screen, whose
// destructor also takes it off the file handler.
std::unique_ptr<AttributesViewController>
AttributesViewController::createWithFileURLFileHandlerCreate(const QUrl &url, FileHandler *fileHandler,
                                                             bool create)
{
    std::unique_ptr<AttributesViewController> screen(new AttributesViewController(url, fileHandler, create));
    if (!url.isLocalFile()) {
        // An existing remote entry cannot be examined from its URL; its screen comes from the
        // constructor that takes the listed fileInfo.
        if (!create)
            return nullptr;
        screen->m_remote = true;
        if (URLOperations::isDropboxURL(url) || URLOperations::isBoxURL(url) ||
            URLOperations::isFTPURL(url) || URLOperations::isWebDAVURL(url)) {
            // On these stores the new item is a folder. Index 1 and FileType::Directory belong
            // together, as in examineLocalItem().
            screen->setTitle(localizedString("New"));
            screen->m_fileTypeIndex = 1;
            screen->m_fileType = FileType::Directory;
        }
        screen->loadView();
        return screen;
    }
    if (create) {
        struct stat st;
        if (::lstat(URLOperations::localPathBytes(url).constData(), &st) != 0)
            return nullptr;
        screen->examineCreationFolder();
    } else if (!screen->examineLocalItem()) {
        return nullptr;
    }
    screen->loadView();
    return screen;
}

// Shows a remote entry from what the store listed, without examining anything. The first
// constructor does the common part, and loadView() comes last because it fills the rows from the
// members set here. Owner, group and permissions are not taken from the entry.
AttributesViewController::AttributesViewController(const QUrl &url, FileHandler *fileHandler,
                                                   const fileInfo &info)
    : AttributesViewController(url, fileHandler, false)
{
    m_remote = true;
    m_publicURL = info.extras().publicURL;
    // A store that makes public links on its service offers one for the entry, made when asked.
    if (m_publicURL.isEmpty()) {
        // A handler that is not a PublicLinkSource, or a null one, makes the cast null, and the
        // entry then has no link to offer.
        const auto *source = dynamic_cast<const PublicLinkSource *>(fileHandler);
        m_publicLinkOnService = source && source->canMakePublicLink(url);
    }
    setTitle(localizedString("File Attributes"));
    // A folder's URL ends in "/": its name is the component before that.
    m_fileName = FileHandler::lastPathComponent(url);
    m_fileTypeIndex = info.isFolder ? 1 : 0;
    m_fileType = info.isFolder ? FileType::Directory : FileType::Regular;
    m_fileSize = info.fileSize;
    // For a folder the flag is dropped, so updateFileSize() writes its number instead of a blank.
    m_sizeUnknown = info.sizeUnknown && !info.isFolder;
    // Shown as the user's local date and time, whatever zone the store read it in.
    m_date = info.modificationDate.toLocalTime();
    loadView();
}

AttributesViewController::~AttributesViewController()
{
    // The worker threads are detached and not waited for. They are told to stop, and their guarded
    // pointers keep late results off the deleted screen.
    stopWorkers();
    if (m_fileHandler) {
        if (m_fileHandler->currentController() == this)
            m_fileHandler->setCurrentController(nullptr);
        // A remote rename set the store to move; once this screen is gone the store's
        // pending action returns to what it was, so a later paste of copied files copies.
        if (m_renameSetMove && m_fileHandler->fileAction() == FileHandler::MoveAction)
            m_fileHandler->setFileAction(m_fileActionBeforeRename);
    }
}

// Reads the local item with lstat, so that a symbolic link is described itself and not its target,
// and fills the members that the rows show. Returns false for an empty path or a failed lstat,
// before any member is changed.
bool AttributesViewController::examineLocalItem()
{
    const QByteArray path = URLOperations::localPathBytes(m_fileURL);
    struct stat st;
    if (path.isEmpty() || ::lstat(path.constData(), &st) != 0)
        return false;
    // Device and inode, ids, mode, name, owner and group as found now are kept beside the editable
    // values, so that the state at opening stays known while the user changes the others.
    m_examined = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    m_examinedUid = st.st_uid;
    m_examinedGid = st.st_gid;
    m_examinedMode = st.st_mode;
    // Name and link target as shown: a Done that finds them as shown leaves their bytes alone.
    m_fileName = QFile::decodeName(LocalFileOperations::splitPath(path).second);
    m_examinedName = m_fileName;
    if (S_ISLNK(st.st_mode))
        m_linkTarget = QFile::decodeName(LocalFileOperations::linkDestination(path));
    m_md5Sum = localizedString("Calculating...");
    m_fileCount = 0;
    m_fileSize = quint64(st.st_size);
    setTitle(localizedString("File Attributes"));
    // An owner or group without a name shows as its number.
    m_owner = LocalEntryChanges::userNameForId(st.st_uid);
    if (m_owner.isEmpty())
        m_owner = QString::number(st.st_uid);
    m_group = LocalEntryChanges::groupNameForId(st.st_gid);
    if (m_group.isEmpty())
        m_group = QString::number(st.st_gid);
    m_examinedOwner = m_owner;
    m_examinedGroup = m_group;
    // The time is kept to the millisecond and the rest is cut off: 10 s and 123456789 ns become
    // 10123 ms.
    m_date = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    m_fileType = fileTypeOfMode(st.st_mode);
    // The index uses the numbering that viewWillAppear() reads back: 0 regular file, 1 folder, 2
    // link. Sockets, devices and unknown types also get 0, so for them m_fileType is what tells
    // the real kind.
    m_fileTypeIndex = m_fileType == FileType::Directory ? 1 : m_fileType == FileType::SymbolicLink ? 2 : 0;
    m_userPermissions = AttributesLayout::userPermissions(st.st_mode);
    m_groupPermissions = AttributesLayout::groupPermissions(st.st_mode);
    m_worldPermissions = AttributesLayout::worldPermissions(st.st_mode);
    m_isMountPoint = false;
    if (m_fileType == FileType::Directory && s_unmountRemovableDrive) {
        // The drive test gets the canonical path, with links and dots resolved, and the same path
        // is kept for a later unmount, so both speak of the same folder.
        const QString canonical = QFileInfo(QFile::decodeName(path)).canonicalFilePath();
        if (s_isMountPoint && s_isMountPoint(canonical)) {
            m_isMountPoint = true;
            m_mountPoint = canonical;
        }
    }
    // This comes last because the account lists are completed with m_owner and m_group.
    takeAccounts();
    return true;
}

void AttributesViewController::examineCreationFolder()
{
    setTitle(localizedString("New"));
    // The starting type is a folder, while the bits 6, 4, 4 set below have no execute bit;
    // viewWillAppear() adds it for a folder.
    m_fileTypeIndex = 1;
    m_fileType = FileType::Directory;
    // The new item belongs to the mobile user and its primary group unless chosen otherwise.
    const ProcessIdentity::User user = ProcessIdentity::current().mobileUser();
    m_owner = LocalEntryChanges::userNameForId(user.uid);
    if (m_owner.isEmpty())
        m_owner = QString::number(user.uid);
    m_group = LocalEntryChanges::groupNameForId(user.gid);
    if (m_group.isEmpty())
        m_group = QString::number(user.gid);
    m_userPermissions = 6;
    m_groupPermissions = 4;
    m_worldPermissions = 4;
    m_fileSize = 0;
    takeAccounts();
}

// Gets the user and group names for the pickers. Lists that are already read are applied at once
// and without refreshRows(), since the rows do not exist yet at that point; loadView() fills them
// afterwards. Otherwise a watcher applies the lists later and refreshes the rows itself.
void AttributesViewController::takeAccounts()
{
    const QFuture<LocalAccounts::Lists> future = LocalAccounts::shared();
    // The lists are taken by value, so the names added for this item stay out of the shared
    // result.
    const auto apply = [this](QStringList u, QStringList g) {
        // This item's owner and group are in the lists even when the databases lack them.
        if (!m_owner.isEmpty() && !u.contains(m_owner))
            u << m_owner;
        if (!m_group.isEmpty() && !g.contains(m_group))
            g << m_group;
        m_users = u;
        m_groups = g;
        // indexOf gives -1 for a name that is not in the list. qMax turns that into 0, as -1 would
        // become a huge number in the unsigned index.
        m_ownerIndex = quint32(qMax<qsizetype>(0, m_users.indexOf(m_owner)));
        m_groupIndex = quint32(qMax<qsizetype>(0, m_groups.indexOf(m_group)));
        m_accountsLoaded = true;
    };
    if (future.isFinished()) {
        apply(future.result().users, future.result().groups);
        return;
    }
    auto *watcher = new QFutureWatcher<LocalAccounts::Lists>(this);
    // The slot is connected before setFuture(), so a future that finishes in between is not
    // missed. The watcher is a child of the screen and the screen is the receiver, so apply does
    // not run on a screen that is gone.
    connect(watcher, &QFutureWatcher<LocalAccounts::Lists>::finished, this, [this, watcher, apply] {
        apply(watcher->result().users, watcher->result().groups);
        watcher->deleteLater();
        refreshRows();
    });
    watcher->setFuture(future);
}

// ---------------------------------------------------------------- rows

TableTextCell *AttributesViewController::makeRow(Row row, const char *label, QWidget *detail)
{
    // Each row has its own reuse identifier, so asking the table's pool for it cannot bring back
    // another kind of row. The other methods find a cell through m_cells, so a Row that the layout
    // can show has to be made here first.
    auto *cell = new TableTextCell(QStringLiteral("attributes.%1").arg(int(row)));
    cell->label()->setText(localizedString(label));
    if (detail) {
        detail->resize(200, 25);
        cell->setDetailView(detail);
    }
    cell->setDelegate(this);
    m_cells.insert(int(row), cell);
    return cell;
}

// Builds the bar buttons, the cells and the table. Which rows are visible is decided later by
// layoutSections(), so cells are made here also for rows that this item does not show.
// refreshRows() at the end needs them all the same, as it uses the cells without a null check.
void AttributesViewController::loadView()
{
    m_table = new TableView(TableView::Grouped, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);

    m_cancelItem = BarItem::systemItem(BarItem::SystemCancel, this);
    connect(m_cancelItem, &BarItem::triggered, this, &AttributesViewController::cancelAction);
    if (m_shouldCreate) {
        m_doneItem = new BarItem(localizedString("Create"), this);
        m_doneItem->setStyle(BarItem::Done);
        connect(m_doneItem, &BarItem::triggered, this, &AttributesViewController::createAction);
    } else {
        m_doneItem = BarItem::systemItem(BarItem::SystemDone, this);
        connect(m_doneItem, &BarItem::triggered, this, &AttributesViewController::doneAction);
    }
    navigationItem()->setLeftBarButtonItem(m_cancelItem);
    navigationItem()->setRightBarButtonItem(m_doneItem);

    const bool flashAir = URLOperations::isFlashAirURL(m_fileURL);
    m_nameField = new QLineEdit;
    makeRow(Row::Name, "Name", m_nameField);
    if (flashAir)
        m_cells[int(Row::Name)]->setEnabled(false); // the card is read-only
    auto *directory = new QLabel;
    directory->setTextFormat(Qt::PlainText);
    makeRow(Row::Directory, "Directory", directory);
    makeRow(Row::OpenWith, "Open with...", nullptr);
    m_applySwitch = new Switch;
    TableTextCell *apply = makeRow(Row::ApplyHierarchically, "Apply hierarchically", m_applySwitch);
    apply->label()->setWordWrap(true);
    // The switch writes straight into the member. When setApplyHierarchically() or refreshRows()
    // sets the switch from the member, a resulting signal just stores the same value again.
    connect(m_applySwitch, &Switch::toggled, this, [this](bool on) { m_applyHierarchically = on; });
    TableTextCell *type = makeRow(Row::Type, "Type", new QLabel);
    // The type can be chosen for a new local item alone. selectRow() tests the same condition, and
    // the two have to change together.
    if (m_shouldCreate && !m_remote) {
        type->setSelectionStyle(TableViewCell::SelectionBlue);
        type->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
        type->setEditingAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
    } else {
        type->setSelectionStyle(TableViewCell::SelectionNone);
    }
    makeRow(Row::Size, "Size", new QLabel)->setSelectionStyle(TableViewCell::SelectionNone);
    makeRow(Row::MimeType, "Mime-Type", new QLabel)->setSelectionStyle(TableViewCell::SelectionNone);
    makeRow(Row::Files, "Files", new QLabel)->setSelectionStyle(TableViewCell::SelectionNone);
    m_linkField = new QLineEdit;
    makeRow(Row::LinkTarget, "Link Target", m_linkField)->setSelectionStyle(TableViewCell::SelectionNone);
    makeRow(Row::MD5, "MD5", new QLabel)->setSelectionStyle(TableViewCell::SelectionBlue);
    makeRow(Row::Date, "Date", new QLabel);
    makeRow(Row::Time, "Time", new QLabel);
    // A remote item's date is for display: the rows are disabled here, and selectRow() opens no
    // picker for them either.
    if (m_remote) {
        for (Row r : {Row::Date, Row::Time})
            m_cells[int(r)]->setEnabled(false);
    }
    makeRow(Row::UserPermissions, "User", new QLabel);
    makeRow(Row::GroupPermissions, "Group", new QLabel);
    makeRow(Row::WorldPermissions, "World", new QLabel);
    makeRow(Row::Owner, "Owner", new QLabel);
    makeRow(Row::Group, "Group", new QLabel);
    // The MIME type decides the text of the two media rows: a video gets both, an image the camera
    // roll, an audio file the iPod library. For other types the text stays empty.
    const QString mime = mimeTypeOfItem();
    const char *cameraRoll =
        mime.startsWith(QLatin1String("image/")) || mime.startsWith(QLatin1String("video/"))
            ? "Add to Camera Roll"
            : "";
    const char *iPod = mime.startsWith(QLatin1String("video/")) || mime.startsWith(QLatin1String("audio/"))
                           ? "Add to iPod Library"
                           : "";
    const std::pair<Row, const char *> actions[] = {{Row::CameraRoll, cameraRoll},
                                                    {Row::IPodLibrary, iPod},
                                                    {Row::PublicLink, "Copy Public Link"},
                                                    {Row::Unmount, "Unmount"}};
    for (const auto &[row, text] : actions) {
        TableTextCell *cell = makeRow(row, "", nullptr);
        cell->label()->setText(*text ? localizedString(text) : QString());
        cell->label()->setAlignment(Qt::AlignCenter);
        cell->setSelectionStyle(TableViewCell::SelectionBlue);
    }

    connect(m_nameField, &QLineEdit::editingFinished, this, [this] { textFieldDidEndEditing(m_nameField); });
    connect(m_linkField, &QLineEdit::editingFinished, this, [this] { textFieldDidEndEditing(m_linkField); });

    m_table->setDataSource(this);
    m_table->setDelegate(this);
    // The table is put into editing mode right away. Selection has to be allowed for that mode, or
    // touches on the rows would not reach selectRow().
    m_table->setAllowsSelectionDuringEditing(true);
    m_table->setEditing(true, false);
    refreshRows();
}

// Goes by the last suffix alone: "a.tar.gz" is looked up as "gz", and a name without a suffix
// gives an empty string, which the row shows as Unknown. When creating, the folder's URL is used,
// since the item has no name yet. An edited name counts as soon as it is in m_fileName.
QString AttributesViewController::mimeTypeOfItem() const
{
    const QString suffix = QFileInfo(m_shouldCreate ? m_fileURL.path() : m_fileName).suffix();
    if (suffix.isEmpty())
        return QString();
    return MimeTypes::sharedInstance()->mimeTypeForExtension(suffix);
}

// Collects the state that decides which rows exist. It is read afresh at each call, so after a
// change to one of these members the table needs a reloadData(), as refreshRows() does, or its
// index paths no longer fit the layout.
AttributesLayout::Inputs AttributesViewController::layoutInputs() const
{
    AttributesLayout::Inputs in;
    in.local = !m_remote;
    in.create = m_shouldCreate;
    switch (m_fileType) {
    case FileType::Directory:
        in.kind = AttributesLayout::Kind::Folder;
        break;
    case FileType::Regular:
        in.kind = AttributesLayout::Kind::Regular;
        break;
    case FileType::SymbolicLink:
        in.kind = AttributesLayout::Kind::Link;
        break;
    // Sockets, devices and unknown types share one kind of layout; their different names come from
    // localizedFileType().
    default:
        in.kind = AttributesLayout::Kind::Other;
        break;
    }
    in.isMountPoint = m_isMountPoint;
    // The row appears for a link already known and also for one that the store can make on
    // request; selectRow() tells the two cases apart.
    in.hasPublicLink = (m_publicURL.isValid() && !m_publicURL.isEmpty()) || m_publicLinkOnService;
    in.mimeType = mimeTypeOfItem();
    in.existsGremlin = g_existsGremlin;
    return in;
}

// Row counts, cells, heights, headers, touches and scrolling all go through this call, so that an
// index path means the same row in each of them.
QList<AttributesLayout::Section> AttributesViewController::layoutSections() const
{
    return AttributesLayout::sections(layoutInputs());
}

QString AttributesViewController::localizedFileType() const
{
    switch (m_fileType) {
    case FileType::Directory:
        return localizedString("Directory");
    case FileType::Regular:
        return localizedString("Regular File");
    case FileType::SymbolicLink:
        return localizedString("Symbolic Link");
    case FileType::Socket:
        return localizedString("Socket");
    case FileType::CharacterSpecial:
        return localizedString("Character Device");
    case FileType::BlockSpecial:
        return localizedString("Block Device");
    case FileType::Unknown:
        break;
    }
    return localizedString("Unknown");
}

// Writes the members into the cells and reloads the table. The members hold the values and the
// labels are a copy, so a changed member stays invisible until this or a narrower update such as
// updateFileSize() runs.
void AttributesViewController::refreshRows()
{
    const auto label = [this](Row row) { return qobject_cast<QLabel *>(m_cells.value(int(row))->view()); };
    // A field with the focus is left alone, so that a refresh while the user types, as when the
    // account lists arrive, does not replace the unfinished text.
    if (!m_nameField->hasFocus())
        m_nameField->setText(visibleName(m_fileName));
    if (!m_linkField->hasFocus())
        m_linkField->setText(visibleName(m_linkTarget));
    QString path = m_fileURL.isLocalFile() ? URLOperations::localPath(m_fileURL) : m_fileURL.path();
    // For an existing item the row shows the folder that holds it, and a final "/" has to go
    // first: QFileInfo gives "/a/b" as the path of "/a/b/", but "/a" for "/a/b". The size test
    // keeps the root "/" from becoming empty.
    if (!m_shouldCreate && path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    label(Row::Directory)->setText(visibleName(m_shouldCreate ? path : QFileInfo(path).path()));
    label(Row::Type)->setText(localizedFileType());
    m_applySwitch->setChecked(m_applyHierarchically);
    const QString mime = mimeTypeOfItem();
    label(Row::MimeType)->setText(mime.isEmpty() ? localizedString("Unknown") : mime);
    label(Row::MD5)->setText(wrappableSum(m_md5Sum));
    label(Row::Owner)->setText(m_owner);
    label(Row::Group)->setText(m_group);
    label(Row::UserPermissions)->setText(permissionsAsString(m_userPermissions));
    label(Row::GroupPermissions)->setText(permissionsAsString(m_groupPermissions));
    label(Row::WorldPermissions)->setText(permissionsAsString(m_worldPermissions));
    // A new item has no modification time, so both rows are blank then, as they are for an entry
    // without a valid date.
    const bool hasDate = m_date.isValid() && !(m_shouldCreate);
    label(Row::Date)->setText(hasDate ? QLocale().toString(m_date.date(), QLocale::LongFormat) : QString());
    label(Row::Time)->setText(hasDate ? QLocale().toString(m_date.time(), mediumTimeFormat()) : QString());
    updateFileSize();
    m_table->reloadData();
}

// Kept apart from refreshRows(), so that a report of the folder walk changes two labels without
// reloading the table. An unknown size is left blank, because any number would read as a real
// size.
void AttributesViewController::updateFileSize()
{
    qobject_cast<QLabel *>(m_cells.value(int(Row::Size))->view())
        ->setText(m_sizeUnknown ? QString() : bytesText(m_fileSize));
    qobject_cast<QLabel *>(m_cells.value(int(Row::Files))->view())->setText(formattedNumber(m_fileCount));
}

// ---------------------------------------------------------------- table

int AttributesViewController::numberOfSectionsInTableView(TableView *)
{
    return int(layoutSections().size());
}

int AttributesViewController::tableViewNumberOfRowsInSection(TableView *, int section)
{
    const auto sections = layoutSections();
    // An index outside the current layout counts as a section without rows.
    return section >= 0 && section < sections.size() ? int(sections.at(section).rows.size()) : 0;
}

TableViewCell *AttributesViewController::tableViewCellForRowAtIndexPath(TableView *tableView,
                                                                        IndexPath indexPath)
{
    Row row;
    if (!AttributesLayout::rowAt(layoutSections(), indexPath.section, indexPath.row, &row))
        return nullptr;
    // The kept cell is returned whether or not the pool holds it. The loop ends when the pool has
    // given the cell back or has nothing more under this identifier.
    TableTextCell *cell = m_cells.value(int(row));
    // The rows are kept for the screen's life: taken back out of the table's pool.
    while (TableViewCell *pooled = tableView->dequeueReusableCellWithIdentifier(cell->reuseIdentifier()))
        if (pooled == cell)
            break;
    return cell;
}

QString AttributesViewController::tableViewTitleForHeaderInSection(TableView *, int section)
{
    const auto sections = layoutSections();
    if (section < 0 || section >= sections.size() || sections.at(section).header.isEmpty())
        return QString();
    // The header is a key into the string table. The temporary byte array lives until the end of
    // the statement, which is long enough for the call.
    return localizedString(sections.at(section).header.toUtf8().constData());
}

// The positions are literal numbers and not Row values, so a new order in
// AttributesLayout::sections() has to be carried over here by hand. The answer also goes into the
// height calculation in tableViewHeightForRowAtIndexPath().
bool AttributesViewController::tableViewCanEditRowAtIndexPath(TableView *, IndexPath indexPath)
{
    if (indexPath.section == 0)
        return indexPath.row != 1;
    if (indexPath.section == 1) {
        if (indexPath.row == 2)
            return m_fileType != FileType::SymbolicLink;
        return indexPath.row != 0 && indexPath.row != 1 && indexPath.row != 3;
    }
    return true;
}

// The table is in editing mode, yet no row offers a delete or insert control, and the next method
// keeps the rows from being indented for one.
EditingStyle AttributesViewController::tableViewEditingStyleForRowAtIndexPath(TableView *, IndexPath)
{
    return EditingStyle::None;
}

bool AttributesViewController::tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

qreal AttributesViewController::tableViewHeightForRowAtIndexPath(TableView *tableView, IndexPath indexPath)
{
    Row row;
    if (!AttributesLayout::rowAt(layoutSections(), indexPath.section, indexPath.row, &row))
        return -1;
    // Before the first layout the viewport may have no width, and the screen's own is used. The
    // cell is measured 20 narrower than the table and 15 is added to its height: at a width of 320
    // it is asked for its height at 300.
    const qreal width = tableView->viewport()->width() > 0 ? tableView->viewport()->width() : this->width();
    return m_cells.value(int(row))->viewHeightWithBoundsAssumeEditing(
               QRectF(0, 0, width - 20, 0), tableViewCanEditRowAtIndexPath(tableView, indexPath)) +
           15;
}

// ---------------------------------------------------------------- appearing and leaving

void AttributesViewController::viewWillAppear(bool animated)
{
    // The pushed lists write into the index and permission members through pointers. Here, when
    // the screen appears again, an index is turned into the name or type it stands for, and
    // refreshRows() shows the result.
    Screen::viewWillAppear(animated);
    // Picks made in the lists take effect; a position outside a list changes nothing.
    if (m_accountsLoaded) {
        if (m_ownerIndex < quint32(m_users.size()))
            m_owner = m_users.at(m_ownerIndex);
        if (m_groupIndex < quint32(m_groups.size()))
            m_group = m_groups.at(m_groupIndex);
    }
    if (m_shouldCreate && !m_remote) {
        // The type adds bits, never removes them.
        if (m_fileTypeIndex == 0) {
            m_fileType = FileType::Regular;
        } else if (m_fileTypeIndex == 1) {
            // The starting bits 6, 4, 4 become 7, 5, 5 for a folder. Going on to a link gives 7,
            // 7, 7, and these stay when the type is changed back.
            m_fileType = FileType::Directory;
            m_userPermissions |= 1;
            m_groupPermissions |= 1;
            m_worldPermissions |= 1;
        } else if (m_fileTypeIndex == 2) {
            m_fileType = FileType::SymbolicLink;
            m_userPermissions |= 7;
            m_groupPermissions |= 7;
            m_worldPermissions |= 7;
        }
    }
    refreshRows();
    if (NavigationController *nav = navigationController())
        nav->setNavigationBarHidden(false);
}

void AttributesViewController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    // The workers read a local item that exists already: a new one has no content yet, and a
    // remote one has no local path.
    if (m_shouldCreate || m_remote)
        return;
    // A folder is walked again at each appearance, while a checksum is kept once it is known.
    // Links, sockets and devices start neither worker, so no device is read for a sum.
    if (m_fileType == FileType::Directory)
        startFolderWalk();
    else if (m_fileType == FileType::Regular && !m_md5Known)
        startChecksum();
}

// The field texts are taken over before the screen goes, so that the refresh at the next
// appearance shows what was typed and not the old values. A stopped walk or unfinished checksum is
// started again by viewDidAppear().
void AttributesViewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    m_fileName = fieldValue(m_nameField, m_fileName);
    m_linkTarget = fieldValue(m_linkField, m_linkTarget);
    stopWorkers();
}

// Asks the workers to stop without waiting for them. Resetting a pointer gives up the screen's
// share of the flag; the worker holds its own share, so the flag stays valid until the thread has
// ended.
void AttributesViewController::stopWorkers()
{
    if (m_walkStop)
        *m_walkStop = true;
    m_walkStop.reset();
    if (m_checksumStop)
        *m_checksumStop = true;
    m_checksumStop.reset();
}

void AttributesViewController::startFolderWalk()
{
    // An earlier walk that is still running is told to stop. It may yet deliver a total, which is
    // why the walk number is needed as well.
    if (m_walkStop)
        *m_walkStop = true;
    // Every appearance walks from zero; totals of an older walk are dropped by its number.
    const quint64 number = ++m_walkNumber;
    m_walkStop = std::make_shared<std::atomic<bool>>(false);
    m_fileSize = 0;
    m_fileCount = 0;
    updateFileSize();
    // The thread works on copies of the flag, the number and the path and does not read the
    // screen's members, which belong to the main thread. The guarded pointer is tested in the
    // function that runs there.
    QPointer<AttributesViewController> self(this);
    const auto stop = m_walkStop;
    const QByteArray path = URLOperations::localPathBytes(m_fileURL);
    std::thread([self, stop, number, path] {
        // The walk calls this on the worker, and it is called once more at the end when walk()
        // returns true. The totals are copied for the main thread because the walk goes on
        // changing its own.
        const auto report = [self, number](const FolderSizeWalk::Totals &totals) {
            runOnMain([self, number, totals] {
                if (!self || self->m_walkNumber != number)
                    return;
                self->m_fileCount = totals.fileCount;
                self->m_fileSize = totals.fileSize;
                self->updateFileSize();
                emit self->fileSizeUpdated();
            });
        };
        FolderSizeWalk::Totals totals;
        if (FolderSizeWalk::walk(path, totals, stop.get(), report))
            report(totals);
    }).detach();
}

// Computes the sum on a detached thread and hands it to updateMD5Sum() on the main thread. The
// flag is tested after the calculation and again on the main thread, as the screen may have been
// left, or a newer calculation started, in the meantime.
void AttributesViewController::startChecksum()
{
    if (m_checksumStop)
        *m_checksumStop = true;
    m_checksumStop = std::make_shared<std::atomic<bool>>(false);
    QPointer<AttributesViewController> self(this);
    const auto stop = m_checksumStop;
    const QByteArray path = URLOperations::localPathBytes(m_fileURL);
    std::thread([self, stop, path] {
        const std::optional<QString> sum = FileChecksum::fileMD5(path, stop.get());
        if (stop->load())
            return;
        // A file that gave no sum is shown as Unknown. updateMD5Sum() marks that as known too, so
        // this screen does not read the file again.
        const QString text = sum ? *sum : localizedString("Unknown");
        runOnMain([self, stop, text] {
            if (self && !stop->load())
                self->updateMD5Sum(text);
        });
    }).detach();
}

void AttributesViewController::updateMD5Sum(const QString &sum)
{
    m_md5Sum = sum;
    m_md5Known = true;
    m_checksumStop.reset();
    qobject_cast<QLabel *>(m_cells.value(int(Row::MD5))->view())->setText(wrappableSum(sum));
    // The sum can need more lines than the text it replaces, so the table has to ask for the row
    // heights again.
    m_table->reloadData();
    emit md5SumUpdated();
}

// ---------------------------------------------------------------- text fields

bool AttributesViewController::textFieldShouldBeginEditing(QLineEdit *textField)
{
    // The other field's text is taken over while it still has the focus. Once the focus is gone,
    // refreshRows() would write the member back over the typed text.
    if (textField != m_nameField && m_nameField->hasFocus())
        textFieldDidEndEditing(m_nameField);
    if (textField != m_linkField && m_linkField->hasFocus())
        textFieldDidEndEditing(m_linkField);
    // Put off to the next pass of the event loop, when the focus has moved; called at once,
    // keyboardDidShow() could find neither field with the focus and return.
    QTimer::singleShot(0, this, &AttributesViewController::keyboardDidShow);
    return true;
}

void AttributesViewController::keyboardDidShow()
{
    if (!m_nameField->hasFocus() && !m_linkField->hasFocus())
        return;
    const Row row = m_nameField->hasFocus() ? Row::Name : Row::LinkTarget;
    int section = 0;
    int index = 0;
    // A row that is not in the current layout has no position, and then nothing is scrolled.
    if (AttributesLayout::positionOf(layoutSections(), row, &section, &index))
        m_table->scrollToRowAtIndexPath({section, index}, TableView::ScrollTop, true);
}

void AttributesViewController::textFieldDidEndEditing(QLineEdit *textField)
{
    if (textField == m_nameField)
        m_fileName = fieldValue(m_nameField, m_fileName);
    else if (textField == m_linkField)
        m_linkTarget = fieldValue(m_linkField, m_linkTarget);
}

// Takes over both texts even while one field still has the focus, so the members are up to date
// before editing has ended by itself.
void AttributesViewController::endEditing()
{
    textFieldDidEndEditing(m_nameField);
    textFieldDidEndEditing(m_linkField);
}

// Member and field are set together, so that fieldValue() later finds the text as shown and keeps
// the exact name, even where visibleName() has written escapes.
void AttributesViewController::setFileName(const QString &name)
{
    m_fileName = name;
    m_nameField->setText(visibleName(name));
}

void AttributesViewController::setLinkTarget(const QString &target)
{
    m_linkTarget = target;
    m_linkField->setText(visibleName(target));
}

// The lowest four bits of each value are kept and the rest is dropped, so 23 becomes 7.
void AttributesViewController::setPermissions(quint32 user, quint32 group, quint32 world)
{
    m_userPermissions = user & 15;
    m_groupPermissions = group & 15;
    m_worldPermissions = world & 15;
    refreshRows();
}

// The rows are not touched here. The new date shows at the next refreshRows(), for instance when
// the screen appears again after the picker.
void AttributesViewController::updateDate(const QDateTime &date)
{
    m_date = date;
}

void AttributesViewController::setApplyHierarchically(bool on)
{
    m_applyHierarchically = on;
    m_applySwitch->setChecked(on);
}

// A popover has neither Cancel nor Done in its bar. Passing false does not put removed buttons
// back, so the mode has to be settled before the screen is shown.
void AttributesViewController::setPopOver(bool popOver)
{
    m_popOver = popOver;
    if (popOver) {
        navigationItem()->setLeftBarButtonItem(nullptr);
        navigationItem()->setRightBarButtonItem(nullptr);
    }
}

void AttributesViewController::setInteractionEnabled(bool enabled)
{
    // The store turns a screen marked as waiting on again when it reports a failure.
    setProperty("waitsForStore", !enabled);
    setEnabled(enabled);
    m_cancelItem->setEnabled(enabled);
    m_doneItem->setEnabled(enabled);
}

// ---------------------------------------------------------------- touches

void AttributesViewController::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath)
{
    Row row;
    if (!AttributesLayout::rowAt(layoutSections(), indexPath.section, indexPath.row, &row))
        return;
    if (row == Row::ApplyHierarchically)
        return; // the folder's third row takes no touch and stays as it is
    // A touch can end the screen, since the Directory row closes it through cancelAction(). The
    // row is therefore deselected just while the guard still holds.
    QPointer<AttributesViewController> self(this);
    selectRow(row);
    if (self && tableView)
        tableView->deselectRowAtIndexPath(indexPath, true);
}

// In a popover the list takes this screen's preferred size, so that the popover need not change
// its size for it. Without a navigation controller the list gets one of its own.
void AttributesViewController::pushList(Screen *list)
{
    if (m_popOver)
        list->setPreferredContentSize(preferredContentSize());
    if (NavigationController *nav = navigationController())
        nav->pushScreen(list, true);
    else
        presentScreen(new NavigationController(list), true);
}

void AttributesViewController::selectRow(Row row)
{
    switch (row) {
    case Row::Directory:
        if (m_delegate.goToDirectoryURLAnimated) {
            // The function is copied and the folder worked out before cancelAction(), because
            // closing may take the screen and its members away.
            const auto go = m_delegate.goToDirectoryURLAnimated;
            // The folder holding the item (also when the item is a folder whose URL ends in "/");
            // a remote folder's URL keeps its final "/".
            QUrl folder = m_fileURL.adjusted(QUrl::StripTrailingSlash).adjusted(QUrl::RemoveFilename);
            // From "/a/b/" the two steps above give "/a/b" and then "/a/"; a local folder ends up
            // as "/a".
            if (folder.isLocalFile())
                folder = folder.adjusted(QUrl::StripTrailingSlash);
            cancelAction();
            go(folder, true);
        }
        break;
    case Row::OpenWith:
        openWithAction();
        break;
    case Row::Type:
        if (m_shouldCreate && !m_remote) {
            // The list writes the choice into m_fileTypeIndex through the pointer; the type itself
            // and its permission bits follow in viewWillAppear().
            auto *list = new ChoiceListViewController(AttributesLayout::typeWords(), &m_fileTypeIndex);
            list->setTitle(localizedString("Type"));
            pushList(list);
        }
        break;
    case Row::MD5:
        Pasteboard::general().setText(m_md5Sum);
        break;
    case Row::Owner:
    case Row::Group: {
        // The lists come from a worker; until they are read, and when one is empty, the
        // value stays as it is.
        const QStringList &names = row == Row::Owner ? m_users : m_groups;
        if (!m_accountsLoaded || names.isEmpty())
            break;
        // The list works on the index member directly. takeAccounts() sets that index when the
        // lists arrive, and the test of m_accountsLoaded above makes sure that this is over before
        // a list opens.
        auto *list = new ChoiceListViewController(names, row == Row::Owner ? &m_ownerIndex : &m_groupIndex);
        list->setTitle(localizedString(row == Row::Owner ? "Owner" : "Group"));
        pushList(list);
        break;
    }
    case Row::UserPermissions:
    case Row::GroupPermissions:
    case Row::WorldPermissions: {
        // The list gets a pointer to the member itself, so the picked bits need no copying back.
        // The screen has to outlive the list for that.
        quint32 *value = row == Row::UserPermissions    ? &m_userPermissions
                         : row == Row::GroupPermissions ? &m_groupPermissions
                                                        : &m_worldPermissions;
        auto *list = new ChoiceListViewController(AttributesLayout::permissionWords(), value);
        list->setMultipleSelection(true);
        list->setTitle(localizedString(row == Row::UserPermissions    ? "User Permissions"
                                       : row == Row::GroupPermissions ? "Group Permissions"
                                                                      : "World Permissions"));
        pushList(list);
        break;
    }
    case Row::Date:
    case Row::Time: {
        if (m_remote)
            break;
        // An item without a valid date starts the picker at the present moment.
        auto *picker =
            new DateTimePickerViewController(row == Row::Date ? DateTimePickerViewController::ModeDate
                                                              : DateTimePickerViewController::ModeTime,
                                             m_date.isValid() ? m_date : QDateTime::currentDateTime());
        picker->setDelegate(this);
        picker->setTitle(localizedString(row == Row::Date ? "Date" : "Time"));
        pushList(picker);
        break;
    }
    case Row::CameraRoll:
        addToCameraRoll();
        break;
    case Row::Unmount:
        // The hook is tested again, as it can be replaced after the item was examined. It gets the
        // canonical path found then, while the browser is told the URL that the screen was opened
        // with.
        if (m_isMountPoint && s_unmountRemovableDrive) {
            s_unmountRemovableDrive(m_mountPoint);
            if (m_delegate.attributesChanged)
                m_delegate.attributesChanged(m_fileURL);
        }
        break;
    case Row::PublicLink:
        if (m_publicURL.isValid() && !m_publicURL.isEmpty()) {
            copyPublicLink(m_publicURL);
        } else if (auto *source = dynamic_cast<PublicLinkSource *>(m_fileHandler.data());
                   source && m_publicLinkOnService) {
            // The answer may come after the screen has closed: a link is still copied then, but no
            // alert is shown and nothing is stored. On an open screen the link is kept, so a
            // second touch copies it without asking the store again.
            QPointer<AttributesViewController> self(this);
            source->requestPublicLink(m_fileURL, [self](const QUrl &link, const QString &failure) {
                if (!link.isEmpty())
                    copyPublicLink(link);
                if (!self)
                    return;
                if (link.isEmpty())
                    self->showAlert(localizedString("Error"), failure);
                else
                    self->m_publicURL = link;
            });
        }
        break;
    default:
        break;
    }
}

void AttributesViewController::openWithAction()
{
    QStringList names;
    QList<QImage> images;
    // A viewer without a name or an icon is left out of both lists, so that names and images stay
    // the same length and in step.
    for (const viewerInfo &viewer : MimeTypes::sharedInstance()->allViewers()) {
        if (viewer.LocalizedViewerName.isEmpty()) {
            ZLOG("didSelectRowAtIndexPath: name of viewer is nil");
            continue;
        }
        if (viewer.ViewerSmallImage.isNull()) {
            ZLOG("didSelectRowAtIndexPath: image of viewer '%s' is nil",
                 qUtf8Printable(viewer.LocalizedViewerName));
            continue;
        }
        names << viewer.LocalizedViewerName;
        images << viewer.ViewerSmallImage;
    }
    // The list gets no index to write to; the choice comes back as a title and is passed on to
    // this screen's delegate.
    auto *list = new ChoiceListViewController(names, nullptr);
    list->setImages(images);
    list->setTitle(localizedString("Open with..."));
    ChoiceListViewControllerDelegate reports;
    QPointer<AttributesViewController> self(this);
    reports.choiceSelected = [self](const QString &title) {
        if (self && self->m_delegate.choiceSelected)
            self->m_delegate.choiceSelected(title);
    };
    list->setDelegate(reports);
    // In a popover the list is pushed within it. Otherwise it is presented in a new navigation
    // controller, which has to be given this one's bar colour.
    if (m_popOver) {
        list->navigationItem()->setRightBarButtonItem(nullptr);
        pushList(list);
        return;
    }
    auto *nav = new NavigationController(list);
    if (NavigationController *own = navigationController())
        nav->navigationBar()->setBarTintColor(own->navigationBar()->barTintColor());
    presentScreen(nav, true);
}

// Adds the local file to the photo library on a worker thread and reports the outcome in an alert.
// Anything whose MIME type is not an image is treated as a video.
void AttributesViewController::addToCameraRoll()
{
    const QString mime = mimeTypeOfItem();
    const bool image = mime.startsWith(QLatin1String("image/"));
    // The library is handed the bytes the system sees: a name need not be UTF-8.
    const QByteArray pathBytes = URLOperations::localPathBytes(m_fileURL);
    const QString path = QFile::decodeName(pathBytes);
    if (!image) {
        // A video is accepted when it is a readable regular file.
        struct stat st;
        // lstat does not follow links, so a symbolic link to a video is refused, as is a folder.
        // access() then tests the right to read.
        if (::lstat(pathBytes.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::access(pathBytes.constData(), R_OK) != 0) {
            ZLOG("video is not supported for adding to camera roll");
            showAlert(localizedString("Error"),
                      localizedString("The video cannot be added to the camera roll."));
            return;
        }
        ZLOG("Adding video %s to camera roll", qUtf8Printable(m_fileURL.toString()));
    } else {
        ZLOG("Adding image %s to camera roll", qUtf8Printable(m_fileURL.toString()));
    }
    QPointer<AttributesViewController> self(this);
    // The worker has its own copies of the paths and touches no member. The alert is shown on the
    // main thread, and just when the screen still exists; an empty result is taken as failure,
    // with the reason in error.
    std::thread([self, path, pathBytes, image] {
        QString error;
        const QString copy = PhotoLibrary::addFileToLibrary(
            pathBytes, &error, image ? PhotoLibrary::Kind::Picture : PhotoLibrary::Kind::Video);
        runOnMain([self, path, image, copy, error] {
            ZLOG(image ? "added image to camera roll: %s" : "added video to camera roll: %s",
                 qUtf8Printable(path));
            if (!self)
                return;
            if (copy.isEmpty())
                self->showAlert(localizedString("Error"),
                                localizedStringWithArgument(
                                    image ? "The image could not be added to the camera roll (%@)."
                                          : "The video could not be added to the camera roll (%@).",
                                    error));
            else
                self->showAlert(
                    QString(),
                    localizedString(image ? "The image got successfully added to the camera roll."
                                          : "The video got successfully added to the camera roll."));
        });
    }).detach();
}

// Uses no member, because the answer to a link request calls it even after the screen has gone; it
// has to stay independent of any instance.
void AttributesViewController::copyPublicLink(const QUrl &link)
{
    // A plain link for other programs, without this program's own-copy marker.
    Pasteboard::general().setText(link.toString());
    ZLOG("Public URL copied: %s", qUtf8Printable(link.toString()));
}

void AttributesViewController::showAlert(const QString &title, const QString &message)
{
    AlertRequest alert;
    alert.title = title;
    alert.message = message;
    alert.cancelButtonTitle = localizedString("Close");
    // The answer handler is empty because the alert has a single Close button, and closing it
    // needs no further action.
    AlertPresenter::shared().present(alert, window(), [](const AlertAnswer &) {});
}

} // namespace zembo
