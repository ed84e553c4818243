/*
 * Runs one hex editor screen, from opening the file to closing it. loadView checks and opens the
 * path, builds the bars and toolbar items, then passes the file to
 * setUpFileMultipleViewIntoViewForPath, which makes the byte controller, its column representers
 * and the search. After that, bar items and shortcuts change the controller, and its change
 * notifications come back to refresh the Save item and the search spinner. The bar and the byte
 * view share the screen's height, which layoutViewsAnimated divides anew when the size, the
 * keyboard or the bars change. View settings are read from the shared preferences during loading
 * and written back by close.
 */
#include "HexEditorController.h"

#include "BLBTreeByteArray.h"
#include "BLController.h"
#include "BLFileByteSlice.h"
#include "BLHexTextRepresenter.h"
#include "BLLayoutRepresenter.h"
#include "BLLayoutRepresenterView.h"
#include "BLLineCountingRepresenter.h"
#include "BLNotificationCenter.h"
#include "BLRepresenterWidget.h"
#include "BLStringEncodingTextRepresenter.h"
#include "BLUndoManager.h"
#include "BLVerticalScrollerRepresenter.h"
#include "HexEditorSaveJob.h"
#include "HexEditorSearch.h"

#include "platform/foundation/FileNameText.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/UserPathWalk.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Toolbar.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLineEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QToolButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <any>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace byteloom {

using zembo::localizedString;

namespace {

// The function-local static is created on first use, so the source can be set at any point of
// start-up. One source serves all screens of the program.
std::function<QImage(const QString &)> &imageSource()
{
    static std::function<QImage(const QString &)> source;
    return source;
}

std::function<void(HexEditorController &)> &bookmarkEditor()
{
    static std::function<void(HexEditorController &)> editor;
    return editor;
}

// Replaces the "%@" marks from left to right, one argument each. Missing marks end the loop early,
// and marks without an argument stay in the text.
QString fill(QString text, const QStringList &arguments)
{
    qsizetype from = 0;
    for (const QString &a : arguments) {
        const qsizetype at = text.indexOf(QLatin1String("%@"), from);
        if (at < 0)
            break;
        text.replace(at, 2, a);
        // The search goes on behind the inserted text, so a "%@" inside an argument is not taken
        // for a mark. With "The file %@ ..." the mark is at 9; a file named "a%@" is 3 long, so
        // the next search starts at 12, past the name.
        from = at + a.size();
    }
    return text;
}

// strerror answers in the locale's 8-bit encoding, hence fromLocal8Bit. Callers must read errno
// before any other call that could overwrite it.
QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The reason a path cannot be opened as a document, or an empty text. The file is opened
// without waiting (a FIFO would block until a writer came) and must be a regular file once
// every link is followed.
QString refusalForPath(const std::string &path)
{
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile. The descriptor serves only this check; the
    // document is opened separately afterwards.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errnoText(errno);
    struct stat st = {};
    const int statResult = ::fstat(fd, &st);
    // errno is kept here because close may overwrite it before the text is made.
    const int saved = errno;
    ::close(fd);
    if (statResult != 0)
        return errnoText(saved);
    if (!S_ISREG(st.st_mode))
        return localizedString("It is not a regular file.");
    // An empty text means the path is acceptable; loadView tests for just that.
    return {};
}

// Whether this process may write the file: its access rights with the effective ids, and a
// file system that is not mounted read-only.
bool pathIsWritable(const std::string &path)
{
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    struct statvfs fs = {};
    // A statvfs that fails counts as writable: at this step only a mount reported as read-only
    // gives false.
    return ::statvfs(path.c_str(), &fs) != 0 || !(fs.f_flag & ST_RDONLY);
}

constexpr float kMinimumFontSize = 7;
constexpr float kMaximumFontSize = 20;
constexpr float kDefaultFontSize = 12;

} // namespace

// Only keeps the path and sets title and background. No file is opened and no bar exists until
// loadView succeeds, so methods that can run earlier, such as resizeEvent, must cope with null
// members.
HexEditorController::HexEditorController(const QString &filePath, QWidget *parent)
    : zembo::Screen(parent), m_filePath(filePath), m_filePathBytes(QFile::encodeName(filePath))
{
    setTitle(titleForPath(m_filePathBytes));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

// Gives a loaded screen or nullptr. On failure loadView has already shown the alert, so the caller
// has nothing left to report.
HexEditorController *HexEditorController::create(const QString &filePath)
{
    auto *screen = new HexEditorController(filePath);
    if (!screen->loadView()) {
        delete screen;
        return nullptr;
    }
    return screen;
}

HexEditorController *HexEditorController::createWithPathBytes(const QByteArray &filePath)
{
    auto *screen = new HexEditorController(zembo::FileNameText::shown(filePath));
    // The bytes must replace those the constructor encoded from the shown text, and before
    // loadView, which opens m_filePathBytes. A name that is not valid text may not survive the way
    // to a QString and back.
    screen->m_filePathBytes = filePath;
    screen->setTitle(titleForPath(filePath));
    if (!screen->loadView()) {
        delete screen;
        return nullptr;
    }
    return screen;
}

// The last component of the path, taken from bytes and made showable afterwards. "/a/b/" loses its
// end slash, the last slash of "/a/b" is at 2, and the title is "b". Without any slash lastIndexOf
// gives -1 and the whole name is used; "/" alone gives the empty name.
QString HexEditorController::titleForPath(const QByteArray &path)
{
    QByteArray name = path;
    while (name.size() > 1 && name.endsWith('/'))
        name.chop(1);
    return zembo::FileNameText::shown(name.mid(name.lastIndexOf('/') + 1));
}

HexEditorController::~HexEditorController()
{
    // The order of this teardown matters. A running save is waited for while everything still
    // exists, and the observer goes next because its lambda uses this screen and m_fileController.
    waitForSave();
    BLNotificationCenter::defaultCenter().removeObserver(m_observer);
    // The search field loses its focus while the widgets go, after the search is gone.
    if (m_searchbar)
        m_searchbar->setDelegate(nullptr);
    // The search holds a reference to the byte controller, so it must go before m_fileController.
    m_search.reset();
    if (m_layoutRep) {
        // Taken out of its Qt parent, the layout view is not deleted a second time as a child
        // widget, since its representer owns it.
        if (BLLayoutRepresenterView *view = m_layoutRep->layoutView())
            view->setParent(nullptr);
    }
    // The representers' views go with the representers, after the controller lets them go.
    m_fileController.reset();
}

// Icons are fetched while loadView builds the items, so a source set later has no effect on
// screens already loaded.
void HexEditorController::setImageSource(std::function<QImage(const QString &)> source)
{
    imageSource() = std::move(source);
}

void HexEditorController::setBookmarkEditor(std::function<void(HexEditorController &)> editor)
{
    bookmarkEditor() = std::move(editor);
}

// Without a source, or with a null image from it, the icon is empty and the item still has its
// title.
QIcon HexEditorController::iconNamed(const QString &name)
{
    if (!imageSource())
        return {};
    const QImage image = imageSource()(name);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

void HexEditorController::showError(const QString &message)
{
    // Before loading has finished the alert gets no screen, because create deletes a screen whose
    // loadView failed and the alert must not refer to it.
    zembo::AlertPresenter::shared().present(zembo::AlertRequest::error(message, kErrorTag),
                                            m_loaded ? this : nullptr, [](const zembo::AlertAnswer &) {});
}

// ---------------------------------------------------------------- loading the view

bool HexEditorController::loadView()
{
    // Both create and viewWillAppear call this, so a second call must not build anything again.
    // m_loaded is set only on success; after a failure the next call tries the path afresh.
    if (m_loaded)
        return true;
    const QByteArray given = m_filePathBytes;
    // The path is walked once (links followed, the file's own too): where the mobile user could
    // change it, the file is resolved, opened and judged writable with that user's ids and
    // rights, and it must be the file the walk found.
    zembo::UserPathWalk::Options follow;
    follow.followEntryLink = true;
    const zembo::UserPathWalk walk = zembo::UserPathWalk::walk(zembo::UserPathWalk::absolute(given), follow);
    char resolved[PATH_MAX];
    QString refusal;
    BLRef<BLFileReference> file;
    bool writable = false;
    if (!walk.isValid() || !walk.entryStatus()) {
        refusal = errnoText(walk.isValid() ? ENOENT : walk.error());
    } else if (!walk.run([&] {
                   // The lambda returns true even when a step fails: the reason is then in refusal
                   // and file stays null. A false from run is kept apart and becomes EPERM below.
                   if (!::realpath(given.constData(), resolved)) {
                       refusal = errnoText(errno);
                       return true;
                   }
                   refusal = refusalForPath(resolved);
                   if (!refusal.isEmpty())
                       return true;
                   BLError error;
                   file = BLFileReference::createWithPath(resolved, &error);
                   if (!file)
                       refusal = QString::fromStdString(error.message);
                   // Judged in here so that it is checked with the same rights as the opening. The
                   // result later decides whether the controller is editable.
                   writable = file && pathIsWritable(resolved);
                   return true;
               })) {
        refusal = errnoText(EPERM);
    } else if (file && (file->device() != walk.entryStatus()->st_dev ||
                        file->inode() != walk.entryStatus()->st_ino)) {
        // Another file stood at the path when it was opened.
        file = nullptr;
        // Device and inode are compared together, as inode numbers are unique only within one
        // device. Dropping the file leads into the common failure branch below.
        refusal = errnoText(ESTALE);
    }
    if (!file) {
        showError(fill(localizedString("The file %@ could not be opened: %@"), {m_filePath, refusal}));
        return false;
    }
    // Reached only with an open file, so realpath has succeeded and the buffer is filled.
    m_resolvedPath = resolved;
    m_writable = writable;

    // The Done and Save items.
    m_doneButton = zembo::BarItem::systemItem(zembo::BarItem::SystemDone, this);
    m_saveButton = zembo::BarItem::systemItem(zembo::BarItem::SystemSave, this);
    navigationItem()->setRightBarButtonItem(m_doneButton);
    navigationItem()->setLeftBarButtonItem(m_saveButton);
    connect(m_doneButton, &zembo::BarItem::triggered, this, &HexEditorController::doneAction);
    connect(m_saveButton, &zembo::BarItem::triggered, this, &HexEditorController::saveAction);

    // The search bar, hidden until searching.
    m_searchbar = new zembo::SearchBar(this);
    m_searchbar->setPlaceholder(localizedString("Search"));
    m_searchbar->setScopeButtonTitles({localizedString("ASCII"), localizedString("Hex")});
    m_searchbar->setShowsScopeBar(true);
    m_searchbar->setDelegate(this);
    m_searchbar->hide();
    m_cancelButtonStyle = m_searchbar->cancelButton()->styleSheet();
    m_searchSpinner = new zembo::ActivityIndicatorView(m_searchbar->textField(), QColor(Qt::darkGray));
    m_searchSpinner->hide();

    // The toolbar items.
    m_searchItem = zembo::BarItem::systemItem(zembo::BarItem::SystemSearch, this);
    m_gotoItem = zembo::BarItem::systemItem(zembo::BarItem::SystemAction, this);
    m_flexItem = zembo::BarItem::flexibleSpace(this);
    m_twoColumnItem = new zembo::BarItem(iconNamed(QStringLiteral("HexEditorWithoutLineNumbers_7.png")),
                                         localizedString("Hide Line Numbers"), this);
    m_threeColumnItem = new zembo::BarItem(iconNamed(QStringLiteral("HexEditorWithLineNumbers_7.png")),
                                           localizedString("Show Line Numbers"), this);
    m_insertItem = new zembo::BarItem(iconNamed(QStringLiteral("HexEditorInsertButton_7.png")),
                                      localizedString("Insert"), this);
    m_replaceItem = new zembo::BarItem(iconNamed(QStringLiteral("HexEditorReplaceButton_7.png")),
                                       localizedString("Overwrite"), this);
    m_hideItem =
        new zembo::BarItem(iconNamed(QStringLiteral("ZoomOut_7.png")), localizedString("Full Screen"), this);
    m_showItem =
        new zembo::BarItem(iconNamed(QStringLiteral("ZoomIn_7.png")), localizedString("Show Bars"), this);
    m_bookmarksItem = zembo::BarItem::systemItem(zembo::BarItem::SystemBookmarks, this);
    // Without a bookmark editor in the program there is nothing to add a bookmark with.
    m_bookmarksItem->setEnabled(bool(bookmarkEditor()));
    connect(m_searchItem, &zembo::BarItem::triggered, this, &HexEditorController::showSearchbar);
    connect(m_gotoItem, &zembo::BarItem::triggered, this, &HexEditorController::gotoByteIndex);
    connect(m_twoColumnItem, &zembo::BarItem::triggered, this, &HexEditorController::showTwoColumns);
    connect(m_threeColumnItem, &zembo::BarItem::triggered, this, &HexEditorController::showThreeColumns);
    connect(m_insertItem, &zembo::BarItem::triggered, this, &HexEditorController::setInsertMode);
    connect(m_replaceItem, &zembo::BarItem::triggered, this, &HexEditorController::setReplaceMode);
    connect(m_hideItem, &zembo::BarItem::triggered, this, &HexEditorController::hideBars);
    connect(m_showItem, &zembo::BarItem::triggered, this, &HexEditorController::showBars);
    connect(m_bookmarksItem, &zembo::BarItem::triggered, this, &HexEditorController::showBookmarks);
    // Paired items share one slot, and the slot shows the action that can be taken next: it starts
    // with hide line numbers, overwrite and hide bars. Their partners are not in the list until
    // replaceSlotItem puts them there. The same flexible space is used in several places, so it
    // can't be looked up as a slot.
    m_barItems = {m_searchItem,  m_flexItem, m_gotoItem, m_flexItem, m_twoColumnItem, m_flexItem,
                  m_replaceItem, m_flexItem, m_hideItem, m_flexItem, m_bookmarksItem};
    m_toolbar = new zembo::Toolbar(this);
    m_toolbar->setItems(m_barItems);

    // The progress view of a save.
    m_saveProgressView = new QProgressBar(this);
    m_saveProgressView->hide();
    m_saveProgressView->setRange(0, 1000);
    m_saveProgressView->setTextVisible(false);
    m_saveProgressView->setMinimumWidth(200);
    m_progressItem = zembo::BarItem::customWidget(m_saveProgressView, this);

    // The bars and m_barItems must exist by now: setting the insert or overwrite mode in there may
    // already exchange an item of the toolbar.
    setUpFileMultipleViewIntoViewForPath(this, file);
    // The byte view was added to the screen after the toolbar and would otherwise lie above it.
    m_toolbar->raise();
    storeFileAttributes();
    // From here on alerts are presented for this screen, and loadView returns at once.
    m_loaded = true;

    // Keys of a hardware keyboard.
    auto shortcut = [this](QKeySequence keys, void (HexEditorController::*action)()) {
        auto *s = new QShortcut(keys, this);
        // The keys work only while the focus is in this screen or a child of it, so they do not
        // act on other screens.
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence::Save, &HexEditorController::saveAction);
    shortcut(QKeySequence::Find, &HexEditorController::showSearchbar);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_G), &HexEditorController::gotoByteIndex);
    // Bound to the search bar instead of the screen, so Escape ends the search only while the
    // focus is inside the bar.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_searchbar);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &HexEditorController::cancelSearchBarEditing);

    // The on-screen keyboard: the bars sit above it.
    QInputMethod *input = QGuiApplication::inputMethod();
    // A hidden keyboard counts as height 0, whatever rectangle the input method still reports.
    // Both signals lead here, and setKeyboardHeight ignores the one that brings no change.
    auto followKeyboard = [this, input] {
        setKeyboardHeight(input->isVisible() ? input->keyboardRectangle().height() : 0);
    };
    connect(input, &QInputMethod::keyboardRectangleChanged, this, followKeyboard);
    connect(input, &QInputMethod::visibleChanged, this, followKeyboard);

    updateSaveItem();
    layoutViewsAnimated(false);
    return true;
}

void HexEditorController::setUpFileMultipleViewIntoViewForPath(QWidget *host, BLRef<BLFileReference> file)
{
    const zembo::Preferences &prefs = zembo::Preferences::shared();
    double size = prefs.hexEditorFontSize();
    // A hand-edited preference must not give a zero or absurd line height.
    if (!std::isfinite(size))
        size = kDefaultFontSize;
    // A stored 3 becomes 7 and a stored 72 becomes 20. Non-finite values have to be replaced
    // first: NaN compares false with both limits, so clamp would hand it back unchanged.
    size = std::clamp<double>(size, kMinimumFontSize, kMaximumFontSize);
    const bool hexLineNumbers = prefs.hexEditorHexLineNumbers();
    const bool hideLineNumbers = prefs.hexEditorHideLineNumbers();
    const bool overwrite = prefs.hexEditorOverwriteMode();

    m_undoManager = std::make_shared<BLUndoManager>();
    m_fileController = std::make_unique<BLController>();
    m_fileController->setBytesPerColumn(1);
    QFont font(QStringLiteral("Courier"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(size);
    m_fileController->setFont(font);
    // A file that may not be written is still opened, for reading only.
    m_fileController->setEditable(m_writable);
    m_fileController->setShouldAntialias(true);
    m_fileController->setUndoManager(m_undoManager);

    auto array = BLBTreeByteArray::create();
    // The new array is empty, so the slice over the file goes in at position 0 and replaces
    // nothing.
    array->insertByteSliceInRange(BLFileByteSlice::createWithFile(file), BLRange{0, 0});
    m_fileController->setByteArray(array);
    m_openedFile = file;
    // The array and its generation together mark the saved state that hasUnsavedChanges compares
    // with. They are noted after the insert, so that filling the array does not count as an edit.
    m_savedArray = array.get();
    m_savedGeneration = array->changeGenerationCount();

    m_layoutRep = std::make_shared<BLLayoutRepresenter>();
    m_lineRep = std::make_shared<BLLineCountingRepresenter>();
    m_hexRep = std::make_shared<BLHexTextRepresenter>();
    m_asciiRep = std::make_shared<BLStringEncodingTextRepresenter>();
    m_scrollerRep = std::make_shared<BLVerticalScrollerRepresenter>();
    m_lineRep->setLineNumberFormat(hexLineNumbers ? BLLineNumberFormatHexadecimal
                                                  : BLLineNumberFormatDecimal);
    // The gutter is always there; hidden, it has alpha 0 and the layout gives it no width.
    m_fileController->addRepresenter(m_layoutRep);
    for (const std::shared_ptr<BLRepresenter> &rep :
         std::vector<std::shared_ptr<BLRepresenter>>{m_lineRep, m_hexRep, m_asciiRep, m_scrollerRep}) {
        m_fileController->addRepresenter(rep);
        // Each column joins both the controller, which gives it the bytes, and the layout, which
        // gives it a place beside the others. The layout itself was added to the controller first.
        m_layoutRep->addRepresenter(rep);
    }
    if (overwrite)
        setReplaceMode();
    else
        setInsertMode();
    if (hideLineNumbers) {
        m_lineNumbersHidden = true;
        // The alpha is set directly, without the fade of fadeLineNumbersTo, since the view has not
        // been put into the screen yet. The slot must be exchanged here too, or it would offer to
        // hide a hidden gutter.
        BLRepresenterWidget::widgetOf(m_lineRep.get())->setAlpha(0);
        replaceSlotItem(m_twoColumnItem, m_threeColumnItem);
    }

    auto copyMessage = [this](const QString &message) { showError(message); };
    m_hexRep->setCopyMessageHandler(copyMessage);
    m_asciiRep->setCopyMessageHandler(copyMessage);

    // The callback holds the screen through a QPointer, which turns null when the screen is
    // destroyed, so the queued part can test it before use.
    QPointer<HexEditorController> self(this);
    m_fileController->setReadFailureCallback([self](const std::string &message) {
        // Reported from inside a paint: the alert waits for the event loop.
        QMetaObject::invokeMethod(
            self.data(),
            [self, message] {
                if (!self)
                    return;
                self->setEditingDisabled(QString::fromStdString(message));
                emit self->readFailed();
            },
            Qt::QueuedConnection);
    });

    // Needs the controller, which it keeps by reference, and m_lineRep, whose number format
    // decides whether go-to answers are read as decimal or hexadecimal.
    m_search = std::make_unique<HexEditorSearch>(*m_fileController);
    m_search->setLineNumberFormat(int(m_lineRep->lineNumberFormat()));
    m_search->setResultCallback([this](bool matched) {
        updateSearchSpinner();
        if (!matched) {
            // Remembered so that viewWillAppear does not paint the navigation bar's colour over
            // the red of a failed search.
            m_searchBarRed = true;
            m_searchbar->setBarTintColor(QColor(Qt::red));
            applyCancelButtonRule();
        }
        emit searchFinished(matched);
    });
    m_observer = BLNotificationCenter::defaultCenter().addObserver(
        BLControllerDidChangePropertiesNotification, [this](const BLNotification &notification) {
            // The notification center is shared, so changes of other editors' controllers arrive
            // here as well and must be passed over.
            if (notification.object != m_fileController.get())
                return;
            const auto it = notification.userInfo.find(BLControllerChangedPropertiesKey);
            // any_cast throws unless the stored value is exactly a std::uint32_t, so the poster's
            // type and this one have to change together.
            if (it != notification.userInfo.end())
                controllerChangedProperties(std::any_cast<std::uint32_t>(it->second));
        });

    BLLayoutRepresenterView *layoutView = m_layoutRep->layoutView();
    layoutView->setParent(host);
    layoutView->setFrame(QRectF(0, 0, host->width(), host->height()));
    layoutView->show();
}

// Reads the attributes from the resolved path, so they belong to the file itself and not to a
// link. If stat fails, the earlier values stay.
void HexEditorController::storeFileAttributes()
{
    struct stat st = {};
    if (::stat(m_resolvedPath.c_str(), &st) != 0)
        return;
    // Keeps the nine permission bits plus set-user-ID, set-group-ID and sticky, and drops the file
    // type: 0100644 becomes 0644.
    m_permissions = st.st_mode & 07777;
    const QFileInfo info(QFile::decodeName(m_resolvedPath.c_str()));
    m_owner = info.owner();
    m_group = info.group();
}

void HexEditorController::controllerChangedProperties(BLControllerPropertyBits bits)
{
    // Editability counts as well as content, because a controller made read-only must also bring
    // the Save item up to date.
    if (bits & (BLPropertyContentBytes | BLPropertyContentLength | BLPropertyEditable))
        updateSaveItem();
    // A change of the content ends a running search without a result.
    if (bits & (BLPropertyContentBytes | BLPropertyContentLength))
        updateSearchSpinner();
}

bool HexEditorController::hasUnsavedChanges() const
{
    if (!m_fileController)
        return false;
    const BLByteArrayRef &array = m_fileController->byteArray();
    // Either difference is enough: another array object, or the same one at another generation.
    // The bytes themselves are not compared, which keeps this cheap enough to run on every change.
    return array.get() != m_savedArray || array->changeGenerationCount() != m_savedGeneration;
}

void HexEditorController::updateSaveItem()
{
    // Can be called before the items are made, hence the null test. Whoever changes the saving
    // state, the right to save or the saved marks has to call this again.
    if (m_saveButton)
        m_saveButton->setEnabled(!isSaving() && canSave() && hasUnsavedChanges());
}

void HexEditorController::setEditingDisabled(const QString &reason)
{
    // The reason is shown only on the first call. Read failures come from painting and can repeat,
    // and without this test each would bring another alert.
    if (!m_editingDisabled && !reason.isEmpty())
        showError(reason);
    m_editingDisabled = true;
    if (m_fileController)
        m_fileController->setEditable(false);
    updateSaveItem();
}

// ---------------------------------------------------------------- bars and layout

void HexEditorController::replaceSlotItem(zembo::BarItem *oldItem, zembo::BarItem *newItem)
{
    // An item that is not in the list means its partner already holds the slot, so setting the
    // current mode again does nothing.
    const qsizetype at = m_barItems.indexOf(oldItem);
    if (at < 0)
        return;
    m_barItems[at] = newItem;
    // During a save only the list is changed and the toolbar's present contents stay untouched.
    if (!isSaving())
        m_toolbar->setItems(m_barItems);
}

// Moves the incoming bar up from one bar height below its place, over the outgoing one: with its
// place at y 600 and a height of 44 it starts at 644. The outgoing bar stays visible until the end
// so that no gap shows. On a screen that is not visible the exchange is immediate.
void HexEditorController::slideBarIn(QWidget *incoming, QWidget *outgoing, int milliseconds)
{
    finishBarSlide();
    incoming->show();
    incoming->raise();
    if (!isVisible()) {
        outgoing->hide();
        return;
    }
    const QPoint place = incoming->pos();
    auto *slide = new QPropertyAnimation(incoming, "pos", this);
    slide->setDuration(milliseconds);
    slide->setStartValue(QPoint(place.x(), place.y() + incoming->height()));
    slide->setEndValue(place);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide, &QVariantAnimation::finished, outgoing, &QWidget::hide);
    m_barSlide = slide;
    incoming->move(place.x(), place.y() + incoming->height());
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void HexEditorController::finishBarSlide()
{
    // Jumping to the end puts the bar in its final place and emits finished, which hides the
    // outgoing bar. A plain stop would leave the bar half way and the other one showing.
    if (QVariantAnimation *slide = m_barSlide.data())
        slide->setCurrentTime(slide->duration());
}

void HexEditorController::layoutViewsAnimated(bool animated)
{
    // Resizing can come before loading, when there are neither bars nor a byte view to place.
    if (!m_loaded && !m_layoutRep)
        return;
    // A slide under way ends where it was going before the bars are placed anew.
    finishBarSlide();
    // A newer placement replaces a running one.
    delete m_barAnimation.data();
    const QRectF bounds(0, 0, width(), height());
    QWidget *bar = m_searchActive ? static_cast<QWidget *>(m_searchbar) : static_cast<QWidget *>(m_toolbar);
    const qreal barHeight = bar->sizeHint().height();
    // The bar sits on the keyboard and the byte view takes what is left above it. With a height of
    // 800, a bar of 44 and a keyboard of 300, bottom is 456: the view covers 0 to 456 and the bar
    // 456 to 500. When bar and keyboard need more than the height, bottom is 0 and the view gets
    // no height.
    const qreal bottom = std::max<qreal>(0, bounds.height() - barHeight - m_keyboardHeight);
    const QRectF barTarget(bounds.x(), bounds.y() + bottom, bounds.width(), barHeight);
    const QRectF viewTarget(bounds.x(), bounds.y(), bounds.width(), bottom);
    BLLayoutRepresenterView *view = m_layoutRep->layoutView();
    const QRectF barStart = bar->geometry();
    const QRectF viewStart = view->frame();
    if (!animated || !isVisible() || (barStart == barTarget && viewStart == viewTarget)) {
        bar->setGeometry(barTarget.toRect());
        view->setFrame(viewTarget);
        return;
    }
    // The bar and the byte views move together over 0.3 s.
    const auto between = [](const QRectF &from, const QRectF &to, qreal t) {
        // Position and size move linearly, so at t 0 this is the start and at t 1 exactly the
        // target. The same t for bar and view keeps their edges together on the way.
        return QRectF(from.topLeft() + (to.topLeft() - from.topLeft()) * t,
                      from.size() + (to.size() - from.size()) * t);
    };
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(300);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [bar, view, barStart, barTarget, viewStart, viewTarget, between](const QVariant &value) {
                const qreal t = value.toReal();
                bar->setGeometry(between(barStart, barTarget, t).toRect());
                view->setFrame(between(viewStart, viewTarget, t));
            });
    m_barAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HexEditorController::setKeyboardHeight(qreal height)
{
    // Without this test a repeated report of the same height would delete a running animation and
    // start it over.
    if (height == m_keyboardHeight)
        return;
    m_keyboardHeight = height;
    layoutViewsAnimated(true);
}

void HexEditorController::resizeEvent(QResizeEvent *event)
{
    zembo::Screen::resizeEvent(event);
    // Not animated: the targets of a running animation were worked out for the old size, and this
    // call removes it and places everything at once.
    layoutViewsAnimated(false);
}

void HexEditorController::viewWillAppear(bool animated)
{
    zembo::Screen::viewWillAppear(animated);
    if (!loadView()) {
        // Queued so that the screen is not dismissed in the middle of its own appearing. Returning
        // here also keeps the lines below from using a toolbar that was never made.
        QMetaObject::invokeMethod(
            this, [this] { dismissScreen(false); }, Qt::QueuedConnection);
        return;
    }
    // The toolbar and the search bar take the colour of the navigation bar shown above them.
    m_toolbar->setBarTintColor(navigationBarTint());
    if (!m_searchBarRed)
        m_searchbar->setBarTintColor(navigationBarTint());
}

void HexEditorController::viewDidAppear(bool animated)
{
    zembo::Screen::viewDidAppear(animated);
    layoutViewsAnimated(false);
    // Gives the hex column the focus, so that a hardware keyboard types into the bytes at once.
    if (m_hexRep)
        BLRepresenterWidget::widgetOf(m_hexRep.get())->setFocus();
}

bool HexEditorController::lineNumbersHidden() const
{
    return m_lineRep && m_lineNumbersHidden;
}

// The line numbers fade over 0.2 s. A gutter with alpha 0 gets no width: shown, it takes its
// width at once and fades in; hidden, it fades out and then gives its width to the columns.
void HexEditorController::fadeLineNumbersTo(qreal alpha)
{
    // Deleting a running fade does not emit finished, so its settle step cannot run later and undo
    // the new direction.
    delete m_lineNumberAnimation.data();
    BLRepresenterWidget *gutter = BLRepresenterWidget::widgetOf(m_lineRep.get());
    // Set at the start and not at the end of the fade, so that closing during it stores the state
    // being moved to.
    m_lineNumbersHidden = alpha == 0;
    const auto settle = [this, gutter, alpha] {
        gutter->setAlpha(alpha);
        m_layoutRep->performLayout();
        m_layoutRep->layoutView()->update();
    };
    if (!isVisible() || gutter->alpha() == alpha) {
        settle();
        return;
    }
    // The lowest alpha while fading. True 0 would take the gutter's width away, so hiding runs
    // from 1 to 0.01 and only settle sets 0 and lays out again. Showing goes from 0 to 0.01, lays
    // out to get the width, then fades to 1. A fade interrupted at 0.4 goes on from 0.4.
    constexpr qreal kFaint = 0.01;
    if (alpha > 0 && gutter->alpha() == 0) {
        gutter->setAlpha(kFaint);
        m_layoutRep->performLayout();
        m_layoutRep->layoutView()->update();
    }
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(200);
    animation->setStartValue(std::max(gutter->alpha(), kFaint));
    animation->setEndValue(std::max(alpha, kFaint));
    connect(animation, &QVariantAnimation::valueChanged, gutter,
            [gutter](const QVariant &value) { gutter->setAlpha(value.toReal()); });
    connect(animation, &QVariantAnimation::finished, this, settle);
    m_lineNumberAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HexEditorController::showTwoColumns()
{
    fadeLineNumbersTo(0);
    replaceSlotItem(m_twoColumnItem, m_threeColumnItem);
}

void HexEditorController::showThreeColumns()
{
    fadeLineNumbersTo(1);
    replaceSlotItem(m_threeColumnItem, m_twoColumnItem);
}

void HexEditorController::setInsertMode()
{
    m_fileController->setInOverwriteMode(false);
    if (m_layoutRep)
        m_layoutRep->layoutView()->update();
    // While loading, the slot already holds m_replaceItem, so this finds nothing to exchange;
    // after overwrite mode it swaps the item back.
    replaceSlotItem(m_insertItem, m_replaceItem);
}

void HexEditorController::setReplaceMode()
{
    m_fileController->setInOverwriteMode(true);
    if (m_layoutRep)
        m_layoutRep->layoutView()->update();
    replaceSlotItem(m_replaceItem, m_insertItem);
}

void HexEditorController::hideBars()
{
    // Only the navigation bar goes. The toolbar stays, since it holds the item that brings the
    // bars back.
    m_fullScreen = true;
    if (zembo::NavigationController *nav = navigationController())
        nav->setNavigationBarHidden(true);
    layoutViewsAnimated(true);
    replaceSlotItem(m_hideItem, m_showItem);
}

void HexEditorController::showBars()
{
    m_fullScreen = false;
    if (zembo::NavigationController *nav = navigationController())
        nav->setNavigationBarHidden(false);
    layoutViewsAnimated(true);
    replaceSlotItem(m_showItem, m_hideItem);
}

bool HexEditorController::prefersStatusBarHidden() const
{
    zembo::NavigationController *nav = navigationController();
    // Follows the navigation bar's real state instead of m_fullScreen; without a navigation
    // controller the status bar stays.
    return nav && nav->isNavigationBarHidden();
}

void HexEditorController::showBookmarks()
{
    // Tested again although the item is disabled without an editor: the item's state was fixed at
    // loading, and calling an empty std::function throws.
    if (bookmarkEditor())
        bookmarkEditor()(*this);
}

// ---------------------------------------------------------------- closing

void HexEditorController::storePreferences()
{
    // The counterpart of the reading in setUpFileMultipleViewIntoViewForPath. It needs the
    // controller and the line representer, so the screen must have been loaded.
    zembo::Preferences &prefs = zembo::Preferences::shared();
    prefs.setHexEditorFontSize(float(m_fileController->font().pointSizeF()));
    prefs.setHexEditorHexLineNumbers(m_lineRep->lineNumberFormat() == BLLineNumberFormatHexadecimal);
    prefs.setHexEditorHideLineNumbers(lineNumbersHidden());
    prefs.setHexEditorOverwriteMode(m_fileController->inOverwriteMode());
}

void HexEditorController::close()
{
    // The search is cancelled first, so that no result is applied to a closing screen. The
    // settings are taken while the controller still exists, and closed is emitted before the
    // dismissal begins.
    if (m_search)
        m_search->cancelSearch();
    storePreferences();
    m_closed = true;
    emit closed();
    dismissScreen(true);
}

} // namespace byteloom
