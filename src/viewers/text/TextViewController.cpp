/*
 * Shows a text file or property list in a screen where it can be searched, edited and saved.
 * loadFile reads on a worker thread and hands results to the main thread: applyLoad puts in the
 * first screen or the whole text, applyDocument swaps in the complete document, and finishLoad
 * settles whether editing is possible. Saving runs from saveText through its questions to
 * saveBytes. A search covers the shown part first, then the other parts, and loads the part
 * holding the match. m_result describes what is shown, and counters mark superseded loads and
 * searches as stale.
 */
#include "viewers/text/TextViewController.h"

#include "core/helpers/URLOperations.h"
#include "core/types/ViewerHost.h"
#include "core/ui/BookmarkEditorRegistry.h"
#include "core/ui/ChoiceListViewController.h"
#include "core/ui/DismissableNavigationController.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "viewers/text/TextEncoding.h"
#include "viewers/text/TextFind.h"
#include "viewers/text/TouchTextView.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <utility>

#include <sys/stat.h>

namespace zembo {

namespace {

QString fillIn(QString text, const QStringList &arguments)
{
    // The search goes on behind each value put in, so a "%@" inside a value is kept as text: with
    // a file named "a%@b", the second argument still fills the template's second placeholder.
    // Surplus arguments are left out.
    qsizetype from = 0;
    for (const QString &a : arguments) {
        const qsizetype at = text.indexOf(QLatin1String("%@"), from);
        if (at < 0)
            break;
        text.replace(at, 2, a);
        from = at + a.size();
    }
    return text;
}

QString lineEndName(const QString &end)
{
    if (end == QLatin1String("\r\n"))
        return QStringLiteral("CR LF");
    return end == QLatin1String("\r") ? QStringLiteral("CR") : QStringLiteral("LF");
}

} // namespace

TextViewController::TextViewController(const QString &filePath, ViewerHost *host, QWidget *parent)
    : TextViewController(PathBytes{QFile::encodeName(filePath)}, host, parent)
{}

TextViewController::TextViewController(const PathBytes &filePath, ViewerHost *host, QWidget *parent)
    : Screen(parent), m_filePathBytes(filePath.path), m_filePath(QFile::decodeName(filePath.path)),
      m_host(host)
{
    const QString extension = QFileInfo(m_filePath).suffix().toLower();
    // Files with these extensions may hold property lists, so the loader is asked to look for one
    // and to show a binary list as XML.
    m_plistMode = extension == QLatin1String("plist") || extension == QLatin1String("nib") ||
                  extension == QLatin1String("strings");
    setTitle(QFileInfo(m_filePath).fileName());
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    m_searchbar = new SearchBar(this);
    m_searchbar->setPlaceholder(localizedString("Search"));
    m_searchbar->setDelegate(this);
    m_searchbar->hide();
    // Kept so that restoreFindBarTint can undo the white text showNotFound gives the button.
    m_cancelButtonStyle = m_searchbar->cancelButton()->styleSheet();
    m_partLabel = new QLabel(this);
    m_partLabel->setAlignment(Qt::AlignCenter);
    m_partLabel->hide();
    m_textView = new TouchTextView(this);
    QFont font = m_textView->font();
    if (const double size = Preferences::shared().textViewerFontSize(); size > 0)
        font.setPointSizeF(size);
    m_textView->setFont(font);
    m_textView->setTabulatorWidth(int(Preferences::shared().tabulatorWidth()));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_partLabel);
    layout->addWidget(m_textView, 1);
    layout->addWidget(m_searchbar);

    m_doneButton = BarItem::systemItem(BarItem::SystemDone, this);
    m_editButton = BarItem::systemItem(BarItem::SystemEdit, this);
    m_cancelButton = BarItem::systemItem(BarItem::SystemCancel, this);
    m_saveButton = BarItem::systemItem(BarItem::SystemSave, this);
    m_doneEditingButton = BarItem::systemItem(BarItem::SystemDone, this);
    m_searchItem = BarItem::systemItem(BarItem::SystemSearch, this);
    m_bookmarksItem = BarItem::systemItem(BarItem::SystemBookmarks, this);
    m_bookmarksItem->setEnabled(BookmarkEditorRegistry::available());
    connect(m_bookmarksItem, &BarItem::triggered, this, &TextViewController::showBookmarks);
    m_hideItem = new BarItem(localizedString("Full Screen"), this);
    m_showItem = new BarItem(localizedString("Show Bars"), this);
    m_encodingItem = new BarItem(localizedString("Encoding"), this);
    m_previousItem = new BarItem(QStringLiteral("\u25c0"), this);
    m_nextItem = new BarItem(QStringLiteral("\u25b6"), this);
    connect(m_doneButton, &BarItem::triggered, this, &TextViewController::doneAction);
    connect(m_editButton, &BarItem::triggered, this, [this] { setEditing(true); });
    connect(m_cancelButton, &BarItem::triggered, this, &TextViewController::cancelAction);
    connect(m_saveButton, &BarItem::triggered, this, &TextViewController::saveAction);
    connect(m_doneEditingButton, &BarItem::triggered, this, &TextViewController::hideKeyboard);
    connect(m_searchItem, &BarItem::triggered, this, &TextViewController::showSearchbar);
    connect(m_hideItem, &BarItem::triggered, this, &TextViewController::showHideBars);
    connect(m_showItem, &BarItem::triggered, this, &TextViewController::showHideBars);
    connect(m_encodingItem, &BarItem::triggered, this, &TextViewController::showEncodings);
    connect(m_previousItem, &BarItem::triggered, this, [this] { showPart(m_result.part - 1); });
    connect(m_nextItem, &BarItem::triggered, this, [this] { showPart(m_result.part + 1); });

    // The on-screen keyboard leaves the text above it.
    connect(QGuiApplication::inputMethod(), &QInputMethod::keyboardRectangleChanged, this, [this] {
        m_keyboardHeight = QGuiApplication::inputMethod()->isVisible()
                               ? int(QGuiApplication::inputMethod()->keyboardRectangle().height())
                               : 0;
        updateLayout();
    });
    // The Done item of the keyboard comes and goes with the text area's focus while editing.
    // Queued: the bars are rebuilt after the focus change is through, not inside it.
    connect(m_textView, &TouchTextView::focusChanged, this, &TextViewController::updateItems,
            Qt::QueuedConnection);
    // A moved caret becomes the place the next search starts from. With m_matchLength at 0, the
    // Search key no longer steps past the earlier match.
    connect(m_textView, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        m_searchPosition = m_textView->textCursor().selectionStart();
        m_matchLength = 0;
    });
    updateItems();
    loadFile();
}

TextViewController::~TextViewController()
{
    // The counters are shared with the workers and can outlive this screen; a changed value tells
    // a part count or search still running to stop.
    ++*m_loadRun;
    ++*m_searchGeneration;
}

TextViewController *TextViewController::initWithPListPath(const QString &filePath, ViewerHost *host)
{
    auto *screen = new TextViewController(filePath, host);
    // The constructor has already started a load, possibly without this mode. The second loadFile
    // raises m_loadGeneration, so the text the first one delivers is ignored.
    screen->m_plistMode = true;
    screen->loadFile();
    return screen;
}

bool TextViewController::canEdit() const
{
    // While m_documentPending is set, the text view may hold only the first screen; a save from it
    // would cut the file short.
    return m_result.loaded && m_result.editable && !m_documentPending;
}

QString TextViewController::partTitle() const
{
    // Shown once the parts are counted.
    if (m_result.partOffsets.size() <= 1 || !m_result.partsComplete)
        return {};
    // Each "%d" in turn: the part shown, then the count.
    QString title = localizedString("Part %d of %d");
    for (const qsizetype n : {qsizetype(m_result.part + 1), m_result.partOffsets.size()}) {
        const qsizetype at = title.indexOf(QLatin1String("%d"));
        if (at >= 0)
            title.replace(at, 2, QString::number(n));
    }
    return title;
}

// ---------------------------------------------------------------- loading

void TextViewController::loadFile(const QString &encoding, int part)
{
    // Two counters do the same job in different places: m_loadGeneration is compared on the main
    // thread before a text is applied, the shared m_loadRun is read by the worker while it counts
    // parts.
    const int generation = ++m_loadGeneration;
    ++*m_loadRun;
    const std::shared_ptr<std::atomic<int>> run = m_loadRun;
    const int runNumber = *run;
    QPointer<QPProgressHUD> hud = m_host ? m_host->viewerOverlay() : nullptr;
    if (hud) {
        hud->setDetailsLabelText(localizedString("Loading..."));
        hud->show(true);
    }
    QPointer<TextViewController> self(this);
    const QByteArray path = m_filePathBytes;
    const bool plist = m_plistMode;
    // Part starts lie after encoded line ends, so those found under another encoding do not fit
    // and are looked for anew.
    const bool sameEncoding = encoding == m_result.encoding;
    const QList<qint64> offsets = sameEncoding ? m_result.partOffsets : QList<qint64>();
    const bool complete = sameEncoding && m_result.partsComplete;
    // Font and text option are read here because widgets belong to the main thread; the worker
    // gets copies.
    const QFont font = m_textView->font();
    const QTextOption option = m_textView->document()->defaultTextOption();
    runInBackground([=] {
        // A long text: its first screen is shown at once, the whole text once the editor's
        // document for it is built here. Of a part of a large file, that screen comes from the
        // head of the part, before all of the part is read.
        std::optional<TextFileLoader::Result> head;
        struct stat st;
        if (::stat(path.constData(), &st) == 0 && st.st_size > TextFileLoader::kEditableLimit) {
            head = TextFileLoader::load(path, plist, encoding, part, offsets, complete, 2 * kFirstScreen);
            if (head->loaded && head->head)
                runOnMain([self, hud, generation, head] {
                    if (hud)
                        hud->hide(true);
                    if (self && generation == self->m_loadGeneration)
                        self->applyLoad(*head, true);
                });
            else
                head.reset();
        }
        TextFileLoader::Result result =
            head ? TextFileLoader::load(path, plist, encoding, part, head->partOffsets, head->partsComplete)
                 : TextFileLoader::load(path, plist, encoding, part, offsets, complete);
        const bool findParts = result.loaded && !result.partsComplete;
        // After a head, the second step runs even when the full read fails, since the head on the
        // screen must then be turned into a failed read.
        const bool inTwoSteps = head || (result.loaded && result.text.size() > kFirstScreen);
        if (!head) {
            // The overlay goes with the first screen.
            runOnMain([self, hud, generation, result, inTwoSteps] {
                if (hud)
                    hud->hide(true);
                if (self && generation == self->m_loadGeneration)
                    self->applyLoad(result, inTwoSteps);
            });
        }
        if (inTwoSteps) {
            // A null document tells applyDocument that the read failed.
            QTextDocument *document =
                result.loaded ? TouchTextView::documentWithText(result.text, font, option) : nullptr;
            runOnMain([self, generation, document, result] {
                // Until adoptDocument takes it, the document belongs to this callback, which
                // deletes it when the screen has gone or a newer load has started.
                if (self && generation == self->m_loadGeneration)
                    self->applyDocument(document, result);
                else
                    delete document;
            });
        }
        if (!findParts)
            return;
        // The part is shown; now the count of parts (the title and the last part wait for it).
        // A newer load with the count still unknown goes on with its own search.
        const std::optional<QList<qint64>> all =
            TextFileLoader::allPartStarts(path, result, [run, runNumber] { return *run != runNumber; });
        if (all)
            runOnMain([self, all, encoding = result.encoding] {
                if (self)
                    self->applyPartStarts(*all, encoding);
            });
    });
}

void TextViewController::applyPartStarts(const QList<qint64> &offsets, const QString &encoding)
{
    // No load generation is passed in, so encoding and number of starts are compared instead:
    // starts found under another encoding, or fewer than already known, are dropped.
    if (!m_result.loaded || m_result.partsComplete || m_result.encoding != encoding ||
        offsets.size() < m_result.partOffsets.size())
        return;
    m_result.partOffsets = offsets;
    m_result.partsComplete = true;
    m_partLabel->setText(partTitle());
    m_partLabel->setVisible(!partTitle().isEmpty());
    updateItems();
    emit partsCounted();
}

void TextViewController::applyLoad(const TextFileLoader::Result &result, bool documentFollows)
{
    if (!result.loaded) {
        // Nothing new to show: the old text stays, and without any Edit is off. Only the
        // first screen of it may be in: then it stays read-only.
        if (std::exchange(m_documentPending, false))
            m_result.editable = false;
        showAlert(result.error);
        updateItems();
        emit textShown();
        emit loaded();
        return;
    }
    m_result = result;
    m_documentPending = documentFollows;
    if (documentFollows) {
        // The first screen now; a line end in it ends the part shown so far.
        const qsizetype lineEnd = result.text.lastIndexOf(QLatin1Char('\n'), kFirstScreen - 1);
        // A line end at index 80 shows 81 characters, the line end with them. Without one after
        // the first character, the cut falls at kFirstScreen units, or at the text's end if that
        // comes sooner.
        m_textView->setPlainText(result.text.left(lineEnd > 0 ? lineEnd + 1 : kFirstScreen));
    } else {
        m_textView->setPlainText(result.text);
    }
    // reopenWithEncoding asks before dropping edits only when the document is modified, so a
    // freshly read text has to start unmodified.
    m_textView->document()->setModified(false);
    if (m_result.plist != TextFileLoader::PlistKind::None)
        m_textView->setTabulatorWidth(2);
    m_searchPosition = 0;
    m_matchLength = 0;
    m_partLabel->setText(partTitle());
    m_partLabel->setVisible(!partTitle().isEmpty());
    setEditing(false);
    emit textShown();
    // In two steps, finishLoad waits for applyDocument: its checks and a pending match need the
    // whole text.
    if (!documentFollows)
        finishLoad();
}

// Second step of a load: puts the complete document in place of the first screen, and its result
// in place of the earlier one. Only then is m_documentPending cleared, which lets editing and
// searching begin.
void TextViewController::applyDocument(QTextDocument *document, const TextFileLoader::Result &result)
{
    if (!document) {
        // The part went away between the head and the rest: shown as a failed read.
        applyLoad(result, false);
        return;
    }
    m_textView->adoptDocument(document);
    m_result = result;
    m_documentPending = false;
    finishLoad();
}

// Runs when the text view holds the whole text of a successful load. The order matters: editable
// is settled before setEditing reads it through canEdit, and a deferred search starts last, after
// loaded() has been sent.
void TextViewController::finishLoad()
{
    // The last word on keeping bytes: what the editor really holds.
    if (m_result.editable && m_textView->rawText() != m_result.text) {
        m_result.editable = false;
        m_result.readOnlyReason =
            localizedString("This file holds bytes the editor cannot keep unchanged. Use the hex editor.");
    }
    // searchForText found this match in another part and had that part loaded; the positions fit
    // only the text that is in now.
    if (m_pendingMatch >= 0) {
        showMatch(m_pendingMatch, m_pendingMatchLength);
        m_pendingMatch = -1;
    }
    if (!m_result.readOnlyReason.isEmpty() && !m_readOnlyNoticeShown) {
        // Stays set, so going through the parts of a large file does not bring the notice up each
        // time.
        m_readOnlyNoticeShown = true;
        // A notice, not a failure: the file is shown, only not editable here.
        AlertRequest notice;
        notice.title = localizedString("Read Only");
        notice.message = m_result.readOnlyReason;
        notice.cancelButtonTitle = localizedString("OK");
        AlertPresenter::shared().present(notice, this, [](const AlertAnswer &) {});
    }
    setEditing(false);
    emit loaded();
    if (m_deferredSearch) {
        const QString text = *std::exchange(m_deferredSearch, std::nullopt);
        searchForText(text);
    }
}

void TextViewController::showPart(int part)
{
    // Works while the parts are still being counted, because a load finds the starts up to the
    // next part. Asked for part 3, it looks for 5 starts, 0 to 4, so part 4 can be asked for next
    // if there is one.
    if (part < 0 || part >= m_result.partOffsets.size() || part == m_result.part)
        return;
    loadFile(m_result.encoding, part);
}

void TextViewController::showEncodings()
{
    const QStringList encodings = TextEncoding::commonEncodings();
    // Pushed onto the viewer's navigation, the list shows the current encoding checked and goes
    // back with the back button; presented on its own it keeps its Cancel button.
    NavigationController *nav = navigationController();
    // An encoding missing from the list gives -1, which as quint32 is 4294967295 and no row's
    // index. The index is a member because the list is handed its address.
    m_encodingIndex = quint32(encodings.indexOf(m_result.encoding, Qt::CaseInsensitive));
    auto *list = new ChoiceListViewController(encodings, nav ? &m_encodingIndex : nullptr);
    list->setTitle(localizedString("Encoding"));
    ChoiceListViewControllerDelegate reports;
    QPointer<TextViewController> self(this);
    reports.choiceSelected = [self](const QString &encoding) {
        if (!self)
            return;
        if (NavigationController *nav = self->navigationController())
            nav->popToScreen(self, true);
        self->reopenWithEncoding(encoding);
    };
    list->setDelegate(reports);
    if (nav)
        nav->pushScreen(list, true);
    else
        presentScreen(new NavigationController(list), true);
}

// Starts again at part 0, because part starts found under the old encoding do not carry over. The
// question comes only when there are edits to lose.
void TextViewController::reopenWithEncoding(const QString &encoding)
{
    if (!m_editing || !m_textView->document()->isModified()) {
        loadFile(encoding, 0);
        return;
    }
    AlertRequest ask;
    ask.tag = kDropEditsTag;
    ask.message = localizedString("Your changes will be lost. Read the file again?");
    ask.cancelButtonTitle = localizedString("Cancel");
    ask.otherButtonTitles = {localizedString("OK")};
    QPointer<TextViewController> self(this);
    AlertPresenter::shared().present(ask, this, [self, encoding](const AlertAnswer &a) {
        if (self && a.buttonIndex == 1)
            self->loadFile(encoding, 0);
    });
}

// ---------------------------------------------------------------- editing and saving

void TextViewController::setEditing(bool editing)
{
    // A request to edit is turned down without a message when canEdit says no; the bars are
    // rebuilt either way.
    m_editing = editing && canEdit();
    m_textView->setReadOnly(!m_editing);
    if (m_editing)
        m_textView->setFocus();
    updateItems();
}

void TextViewController::cancelAction()
{
    setEditing(false);
    // Reading the file again is what takes the edits back. Encoding and part are passed on, so an
    // encoding the user chose is kept.
    loadFile(m_result.encoding, m_result.part);
}

void TextViewController::doneAction()
{
    setEditing(false);
    dismissScreen(true);
}

void TextViewController::saveAction()
{
    if (m_editing)
        saveText(false, false);
}

// Turns the text into file bytes, stopping wherever a question is needed. A confirmed question
// calls this method again with its flag set and the other passed on, so it is not asked twice, and
// the text is read afresh each time. Nothing is written before saveBytes.
void TextViewController::saveText(bool lineEndsConfirmed, bool plistConfirmed)
{
    const QString text = m_textView->rawText();
    QPointer<TextViewController> self(this);

    // The text shown is XML made from the binary list, so it has to go back to binary. There is no
    // "Save anyway" here: text that does not parse has no binary form. Line ends and encoding play
    // no part.
    if (m_result.plist == TextFileLoader::PlistKind::Binary) {
        QString error;
        const std::optional<PlistValue> value = PlistCodec::fromXml(text.toUtf8(), &error);
        if (!value) {
            showAlert(fillIn(localizedString("Property list %@ invalid: %@"), {m_filePath, error}));
            return;
        }
        const QByteArray binary = PlistCodec::toBinary(*value, &error);
        // Empty bytes mean the list could not be put in binary form; writing them would empty the
        // file.
        if (binary.isEmpty()) {
            showAlert(fillIn(localizedString("Property list %@ invalid: %@"), {m_filePath, error}));
            return;
        }
        saveBytes(binary, false);
        return;
    }
    // An XML list is plain text on disk, so a broken one can still be saved, after a question. It
    // comes before the line-end question, whose answer carries plistConfirmed on.
    if (m_result.plist == TextFileLoader::PlistKind::Xml && !plistConfirmed &&
        !PlistCodec::fromXml(text.toUtf8()).has_value()) {
        AlertRequest ask;
        ask.tag = kSaveAnywayTag;
        ask.message = fillIn(localizedString("Property list %@ invalid: %@"),
                             {m_filePath, localizedString("Save anyway?")});
        ask.cancelButtonTitle = localizedString("Cancel");
        ask.otherButtonTitles = {localizedString("Save")};
        AlertPresenter::shared().present(ask, this, [self, lineEndsConfirmed](const AlertAnswer &a) {
            if (self && a.buttonIndex == 1)
                self->saveText(lineEndsConfirmed, true);
        });
        return;
    }
    // bytesForText writes one kind of line end throughout. A file with 10 CR LF and 2 LF line ends
    // would come back with 12 CR LF, hence the question.
    if (m_result.mixedLineEnds && !lineEndsConfirmed) {
        AlertRequest ask;
        ask.tag = kLineEndsTag;
        ask.message = fillIn(localizedString("The file mixes line ends. Save all lines with %@?"),
                             {lineEndName(m_result.lineEnd)});
        ask.cancelButtonTitle = localizedString("Cancel");
        ask.otherButtonTitles = {localizedString("Save")};
        AlertPresenter::shared().present(ask, this, [self, plistConfirmed](const AlertAnswer &a) {
            if (self && a.buttonIndex == 1)
                self->saveText(true, plistConfirmed);
        });
        return;
    }
    qsizetype failedAt = -1;
    const std::optional<QByteArray> bytes = TextFileLoader::bytesForText(text, m_result, &failedAt);
    if (!bytes) {
        const qsizetype at = qBound<qsizetype>(0, failedAt, text.size() - 1);
        const int line = int(text.left(at).count(QLatin1Char('\n'))) + 1;
        const char32_t code = QStringView(text).mid(at).toUcs4().value(0);
        showAlert(
            fillIn(localizedString("The character \u201c%@\u201d (U+%@) in line %@ cannot be written in %@."),
                   {QString::fromUcs4(&code, 1),
                    QStringLiteral("%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper(),
                    QString::number(line), m_result.encoding}));
        return;
    }
    saveBytes(*bytes, false);
}

// Writes through the identity noted at load, which is how a change by another program is noticed.
// Only the Replace answer calls back with replaceChanged set, and with the same bytes; Cancel
// leaves the editor open with its edits.
void TextViewController::saveBytes(const QByteArray &bytes, bool replaceChanged)
{
    const SafeFileWriter::Outcome outcome = SafeFileWriter::save(m_result.identity, bytes, replaceChanged);
    if (outcome.result == SafeFileWriter::Result::ChangedMeanwhile) {
        AlertRequest ask;
        ask.tag = kReplaceTag;
        ask.message = localizedString("The file was changed by another program. Replace it?");
        ask.cancelButtonTitle = localizedString("Cancel");
        ask.otherButtonTitles = {localizedString("Replace")};
        QPointer<TextViewController> self(this);
        AlertPresenter::shared().present(ask, this, [self, bytes](const AlertAnswer &a) {
            if (self && a.buttonIndex == 1)
                self->saveBytes(bytes, true);
        });
        return;
    }
    if (outcome.result == SafeFileWriter::Result::Failed) {
        showAlert(outcome.error); // editing goes on
        return;
    }
    // The name now holds a new file: noted for the next save.
    SafeFileWriter::noteFile(m_result.identity.resolvedPathBytes, &m_result.identity);
    // The text just written has one kind of line end, so a further save need not ask.
    m_result.mixedLineEnds = false;
    m_textView->document()->setModified(false);
    setEditing(false);
    if (m_host)
        m_host->fileUpdated(m_filePath);
    emit saved();
}

// ---------------------------------------------------------------- bars, find, layout

void TextViewController::updateItems()
{
    NavigationItem *item = navigationItem();
    item->setLeftBarButtonItem(m_editing ? m_cancelButton : m_editButton);
    item->setRightBarButtonItem(m_editing ? m_saveButton : m_doneButton);
    m_editButton->setEnabled(canEdit());
    // A binary property list is shown as XML made by the loader, so there is no text encoding to
    // choose.
    m_encodingItem->setEnabled(m_result.loaded && m_result.plist != TextFileLoader::PlistKind::Binary);
    QList<BarItem *> items{m_searchItem,
                           BarItem::flexibleSpace(this),
                           m_fullScreen ? m_showItem : m_hideItem,
                           BarItem::flexibleSpace(this),
                           m_encodingItem,
                           BarItem::flexibleSpace(this),
                           m_bookmarksItem};
    if (m_result.partOffsets.size() > 1) {
        m_previousItem->setEnabled(m_result.part > 0);
        // The start of the following part is known even before all parts are counted, so the next
        // item works from the first load on.
        m_nextItem->setEnabled(m_result.part + 1 < m_result.partOffsets.size());
        items << BarItem::flexibleSpace(this) << m_previousItem << m_nextItem;
    }
    if (m_editing && m_textView->hasFocus())
        items << BarItem::flexibleSpace(this) << m_doneEditingButton;
    setToolbarItems(items);
}

// The bottom margin lifts the text and the find bar above the on-screen keyboard; it is 0 while
// that is hidden.
void TextViewController::updateLayout()
{
    if (auto *box = qobject_cast<QVBoxLayout *>(layout()))
        box->setContentsMargins(0, 0, 0, m_keyboardHeight);
}

void TextViewController::hideKeyboard()
{
    m_textView->clearFocus();
    updateItems();
}

void TextViewController::showHideBars()
{
    m_fullScreen = !m_fullScreen;
    // Only the navigation bar goes; the toolbar stays, as it holds the item that brings the bar
    // back.
    if (NavigationController *nav = navigationController())
        nav->setNavigationBarHidden(m_fullScreen);
    updateItems();
}

void TextViewController::showSearchbar()
{
    // The toolbar is hidden while the find bar is up, and cancelSearchBarEditing brings it back.
    // With the bar already up, only the focus returns to its field.
    if (!m_searchActive) {
        if (NavigationController *nav = navigationController())
            nav->setToolbarHidden(true);
        m_searchbar->show();
    }
    m_searchActive = true;
    m_searchbar->textField()->setFocus();
    m_searchbar->setShowsCancelButton(true, true);
}

void TextViewController::cancelSearchBarEditing()
{
    if (!m_searchActive)
        return;
    // Cleared first: clearFocus can end the field's editing, and with an empty field
    // searchBarTextDidEndEditing calls this method again, which then returns at once.
    m_searchActive = false;
    restoreFindBarTint();
    m_searchbar->setShowsCancelButton(false, true);
    m_searchbar->textField()->clearFocus();
    m_searchbar->hide();
    if (NavigationController *nav = navigationController())
        nav->setToolbarHidden(false);
}

void TextViewController::searchBarTextDidEndEditing(SearchBar *searchBar)
{
    if (searchBar->text().isEmpty())
        cancelSearchBarEditing();
}

void TextViewController::searchBarTextDidChange(SearchBar *, const QString &text)
{
    // After a match m_searchPosition is its start, so typing on from "ca" to "caf" can keep the
    // same match instead of jumping ahead.
    searchForText(text);
}

void TextViewController::searchBarSearchButtonClicked(SearchBar *searchBar)
{
    // Stepping past the match makes the next search find a following one: a match at 10 of length
    // 4 starts it at 14. Zeroing the length keeps a second press from adding it twice.
    m_searchPosition += m_matchLength;
    m_matchLength = 0;
    searchForText(searchBar->text());
}

void TextViewController::searchBarCancelButtonClicked(SearchBar *)
{
    cancelSearchBarEditing();
}

// Looks in three stages: the shown part from m_searchPosition on, the other parts in file order
// going round, then the shown part from its beginning. The shown part is searched in a copy of the
// editor's text, unsaved edits included; the other parts are read from the file.
void TextViewController::searchForText(const QString &text)
{
    if (m_documentPending) {
        m_deferredSearch = text; // searched in the whole text, once it is in
        return;
    }
    m_deferredSearch.reset();
    const int generation = ++*m_searchGeneration;
    // A match an older search left for finishLoad must not be shown for this one.
    m_pendingMatch = -1;
    restoreFindBarTint();
    if (text.isEmpty())
        return;
    const QString haystack = m_textView->rawText();
    const qsizetype from = qBound<qsizetype>(0, m_searchPosition, haystack.size());
    const TextFileLoader::Result shown = m_result;
    const int part = m_result.part;
    const QByteArray path = m_filePathBytes;
    const QString encoding = m_result.encoding;
    const bool plist = m_plistMode;
    const std::shared_ptr<std::atomic<int>> current = m_searchGeneration;
    QPointer<TextViewController> self(this);
    runInBackground([=] {
        TextFind::Match match = TextFind::find(haystack, text, from);
        // Round the whole file, so with every part start (still being found after a load).
        const std::optional<QList<qint64>> all =
            match.found()
                ? std::nullopt
                : TextFileLoader::allPartStarts(path, shown, [&] { return *current != generation; });
        // When the full list could not be had, the starts known so far are used, and allKnown
        // stays false so that load does not take them for all.
        const QList<qint64> offsets = all.value_or(shown.partOffsets);
        const bool allKnown = shown.partsComplete || all.has_value();
        int foundPart = part;
        // The following parts, then from the first round to the one shown.
        for (qsizetype step = 1; !match.found() && step < offsets.size(); ++step) {
            if (*current != generation)
                return; // a newer search is under way
            // With 5 parts and part 2 shown, the steps give 3, 4, 0 and 1.
            foundPart = int((part + step) % offsets.size());
            const TextFileLoader::Result next =
                TextFileLoader::load(path, plist, encoding, foundPart, offsets, allKnown);
            if (next.loaded)
                match = TextFind::find(next.text, text, 0);
        }
        // The shown part comes last, from its beginning; with from at 0 it has been searched whole
        // already.
        if (!match.found() && from > 0) {
            foundPart = part;
            match = TextFind::find(haystack, text, 0);
        }
        const bool counted = all && !shown.partsComplete;
        runOnMain([self, generation, match, foundPart, offsets, counted, encoding] {
            if (!self || generation != *self->m_searchGeneration)
                return; // a newer search is under way
            if (counted)
                self->applyPartStarts(offsets, encoding); // the load about to start keeps them
            if (!match.found()) {
                self->showNotFound();
                emit self->searchFinished(-1);
            } else if (foundPart != self->m_result.part) {
                // The match lies in a part not yet shown; finishLoad selects it once that text is
                // in, and showMatch then sends searchFinished.
                self->m_pendingMatch = match.position;
                self->m_pendingMatchLength = match.length;
                self->loadFile(self->m_result.encoding, foundPart);
            } else {
                self->showMatch(match.position, match.length);
            }
        });
    });
}

void TextViewController::restoreFindBarTint()
{
    NavigationController *nav = navigationController();
    m_searchbar->setBarTintColor(nav ? nav->navigationBar()->barTintColor() : std::nullopt);
    m_searchbar->cancelButton()->setStyleSheet(m_cancelButtonStyle);
}

// The tint stays until a new search, a match or the closing of the find bar calls
// restoreFindBarTint.
void TextViewController::showNotFound()
{
    m_searchbar->setBarTintColor(notFoundTint());
    m_searchbar->cancelButton()->setStyleSheet(QStringLiteral("QToolButton { color: white; }"));
}

void TextViewController::showMatch(qsizetype found, qsizetype length)
{
    restoreFindBarTint();
    {
        // Selected also when only viewing: a read-only text shows no caret, and the selection
        // is what shows where the match is.
        QSignalBlocker quiet(m_textView);
        QTextCursor cursor(m_textView->document());
        // found and length count UTF-16 units with a line end as one, which is also how
        // QTextCursor counts positions.
        cursor.setPosition(int(found));
        cursor.setPosition(int(found + length), QTextCursor::KeepAnchor);
        m_textView->setTextCursor(cursor);
        m_textView->ensureCursorVisible();
    }
    // Set by hand, as the handler of the blocked signal does not run. The length lets the Search
    // key step past this match.
    m_searchPosition = found;
    m_matchLength = length;
    emit searchFinished(found);
}

void TextViewController::showAlert(const QString &message, int tag)
{
    if (message.isEmpty())
        return;
    AlertPresenter::shared().present(AlertRequest::error(message, tag), this, [](const AlertAnswer &) {});
}

void TextViewController::showBookmarks()
{
    // A new bookmark of the file, in the form over this viewer.
    Screen *editor = BookmarkEditorRegistry::editorForNewBookmark(
        URLOperations::fileURLWithPathBytes(m_filePathBytes), QFileInfo(m_filePath).completeBaseName());
    // Without an editor for bookmarks there is nothing to present.
    if (editor)
        presentScreen(new DismissableNavigationController(editor), true, FormSheet);
}

} // namespace zembo
