/*
 * Keeps a folder's listing as flat lists (m_files, m_filteredFiles) and as sections derived from
 * them: a hash of rows by title plus the titles in display order. setupSectionsWithSearch sorts a
 * flat list and setupSectionsForFiles groups it. Row access, selections and the name and URL
 * lookups read the sections, so a changed flat list shows only after the next grouping. The rest
 * drives one reusable progress overlay, reads saved passwords, presents alerts and gives the
 * virtual store operations their fallback behaviour.
 */
#include "store/FileHandler.h"
#include "helpers/URLOperations.h"

#include "platform/foundation/Assert.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/secrets/KeychainItemWrapper.h"
#include "platform/ui/AlertPresenter.h"
#include "store/DateClassifier.h"
#include "store/FileHandlerDelegate.h"
#include "store/FileHandlerLoginDelegate.h"
#include "store/FileHandlerRegistry.h"
#include "store/FileSorting.h"
#include "store/SearchMatcher.h"
#include "store/SectionTitles.h"
#include "store/StoreServices.h"

#include <QFileInfo>
#include <QLocale>

namespace zembo {

namespace {

// URLs are looked up with and without one trailing "/".
QString urlKey(const QUrl &url)
{
    QString key = url.toString(QUrl::FullyEncoded);
    if (key.size() > 1 && key.endsWith(u'/'))
        key.chop(1);
    return key;
}

} // namespace

// The time zone and the first weekday are read once here, while the clock is called anew for each
// grouping by date. The setters can replace all three.
FileHandler::FileHandler(const QUrl &url, QObject *parent)
    : QObject(parent), m_publicURL(QUrl::fromLocalFile(QStringLiteral("/"))), m_directoryURL(url),
      m_clock([] { return QDateTime::currentDateTime(); }), m_timeZone(QTimeZone::systemTimeZone()),
      m_firstDayOfWeek(QLocale().firstDayOfWeek())
{
    const auto &services = StoreServices::shared();
    if (services.imageNamed)
        m_logo = services.imageNamed(QStringLiteral("TableBackgroundEmpty.png"));
}

FileHandler::~FileHandler()
{
    // The QPointer is null when the overlay has already been destroyed elsewhere, so it can't be
    // deleted twice.
    delete m_hud.data();
}

ListingPreferences FileHandler::preferences() const
{
    return StoreServices::preferences();
}

void FileHandler::setFiles(const QList<FileInfoPtr> &files)
{
    m_files = files;
    // Nothing is known about the order of the new list, so the next setupSectionsWithSearch has to
    // sort it.
    m_filesSortedWith.reset();
}

void FileHandler::setSortedFiles(QList<FileInfoPtr> files, const ListingPreferences &sortedWith)
{
    m_files = std::move(files);
    // The grouping relies on this record and does not check the order itself, so the list must
    // really be sorted this way.
    m_filesSortedWith = sortedWith;
}

// ---------------------------------------------------------------- listing model

void FileHandler::clearFiles()
{
    // Only the flat list goes: sections, titles and search results stay as they are until they are
    // rebuilt.
    m_files.clear();
    m_filesSortedWith.reset();
}

void FileHandler::clearFilteredFilesWithSearch(bool searching)
{
    if (!searching)
        m_filteredFiles.clear();
}

int FileHandler::fileCount() const
{
    return int(m_files.size());
}

int FileHandler::sectionCount() const
{
    return int(m_sectionTitles.size());
}

int FileHandler::rowCountInSection(int section) const
{
    if (section < 0 || section >= m_sectionTitles.size())
        return 0;
    return int(m_sections.value(m_sectionTitles.at(section)).size());
}

QString FileHandler::sectionTitleAtIndex(int section) const
{
    if (section < 0 || section >= m_sectionTitles.size())
        return QString();
    return m_sectionTitles.at(section);
}

bool FileHandler::hasSectionWithTitle(const QString &title) const
{
    return m_sections.contains(title);
}

int FileHandler::indexOfSectionTitle(const QString &letter) const
{
    const QString hash = QStringLiteral("#");
    // setupSectionsForFiles puts "#" last, out of alphabetical order, so it is looked up directly
    // and not by the walk below.
    if (letter == hash) {
        const int at = int(m_sectionTitles.indexOf(hash));
        if (at >= 0)
            return at;
    }
    const QString folders = QStringLiteral("Folders");
    for (int i = 0; i < m_sectionTitles.size(); ++i) {
        const QString &title = m_sectionTitles.at(i);
        if (title.isEmpty() || title == folders)
            continue;
        const QString first = title.left(1).toUpper();
        if (first == letter)
            return i;
        // No title starts with the letter, so the section before the first later title is taken.
        // With Folders, A, D and the letter B, D at 2 is the first later one and 1 (A) is
        // returned. The walk expects ascending titles.
        if (QString::compare(first, letter) > 0)
            return std::max(i - 1, 0);
    }
    // The walk found no later title, so the last section is the nearest. Without sections this
    // still gives 0, which is then not a valid index.
    return std::max(int(m_sectionTitles.size()) - 1, 0);
}

void FileHandler::setupSectionsForFiles(const QList<FileInfoPtr> &list)
{
    // Cleared before the criterion is checked, so an unknown criterion leaves an empty model and
    // not the rows of the previous listing.
    m_sections.clear();
    m_sectionTitles.clear();
    invalidateLookupIndex();

    const ListingPreferences prefs = preferences();
    const int criteria = prefs.sortCriteria;
    if (criteria < ListingPreferences::Name || criteria > ListingPreferences::Date)
        return;

    std::optional<DateClassifier> dates;
    // Made once per call, so the whole listing is measured against the same moment even when
    // midnight passes during the loop.
    if (criteria == ListingPreferences::Date)
        dates.emplace(m_clock(), m_timeZone, m_firstDayOfWeek);

    // Every record gets the number of its section; a section is numbered when its title is
    // first seen, so the numbers follow the order the titles are shown in.
    QStringList titles;
    QHash<QString, quint32> numberOfTitle;
    auto numberFor = [&](const QString &title) {
        auto it = numberOfTitle.constFind(title);
        if (it == numberOfTitle.constEnd()) {
            // The size is read before the append, so the number equals the position the title is
            // about to get.
            it = numberOfTitle.insert(title, quint32(titles.size()));
            titles.append(title);
        }
        return *it;
    };
    // A title only depends on a small part of a record: the first character of its name, its
    // extension, its size class or its date class. Neighbours in a sorted listing mostly
    // share it, so the last part and its number are kept, and looked-up titles are
    // translated once per call, not once per record.
    QHash<char32_t, quint32> numberOfLetter;
    // Keyed by the pointer, not the text. Should two pointers carry the same text, they still end
    // up in one section, because numberFor compares the localized titles.
    QHash<const char *, quint32> numberOfClass;
    auto numberForClass = [&](const char *english) {
        auto it = numberOfClass.constFind(english);
        if (it == numberOfClass.constEnd())
            it = numberOfClass.insert(english, numberFor(localizedString(english)));
        return *it;
    };
    std::optional<quint32> folders;
    char32_t lastLetter = 0;
    QStringView lastExtension;
    const char *lastClass = nullptr;
    // Unset until the first record outside Folders has been numbered, so the starting values of
    // lastLetter, lastExtension and lastClass are not mistaken for a match.
    std::optional<quint32> lastNumber;

    // Holds one number per record, in list order. The filling loop below uses the same index for
    // both, so each pass must push exactly once.
    std::vector<quint32> numbers;
    numbers.reserve(size_t(list.size()));
    for (const FileInfoPtr &entry : list) {
        // Without fileGrouping, files and folders alike land in the one "Folders" section. When
        // grouping by size, folders go there even if foldersOnTop is off; by the other criteria
        // only if it is on.
        const bool inFolders =
            !prefs.fileGrouping ||
            (criteria == ListingPreferences::Size ? entry->isFolder : prefs.foldersOnTop && entry->isFolder);
        if (inFolders) {
            if (!folders)
                folders = numberFor(QStringLiteral("Folders"));
            numbers.push_back(*folders);
            continue;
        }
        quint32 number = 0;
        switch (criteria) {
        case ListingPreferences::Name: {
            // The letter title is made from the first character only (a surrogate pair
            // counts as one); an empty name gets a key past every character.
            const QString &name = entry->sortName();
            char32_t letter = QChar::LastValidCodePoint + 1;
            if (name.size() > 1 && name[0].isHighSurrogate() && name[1].isLowSurrogate())
                letter = QChar::surrogateToUcs4(name[0], name[1]);
            else if (!name.isEmpty())
                letter = name[0].unicode();
            if (lastNumber && letter == lastLetter) {
                number = *lastNumber;
            } else {
                auto it = numberOfLetter.constFind(letter);
                // Different letters may share a title; numberFor then returns the number that
                // title already has, and only the cache entry is new.
                if (it == numberOfLetter.constEnd())
                    it = numberOfLetter.insert(letter, numberFor(letterSectionTitle(name)));
                number = *it;
                lastLetter = letter;
            }
            break;
        }
        case ListingPreferences::Extension: {
            const QStringView extension = fileExtension(entry->fileName);
            // lastExtension is a view, not a copy. It lasts from one record to the next because
            // list keeps the records and their names unchanged during the loop.
            if (lastNumber && extension == lastExtension) {
                number = *lastNumber;
            } else {
                number = numberFor(extensionSectionTitle(entry->fileName));
                lastExtension = extension;
            }
            break;
        }
        // What is not Size is treated as Date here, and dates is filled for Date only. A new
        // criterion inside the accepted range needs its own case, or an empty optional would be
        // read.
        default: {
            const char *english = criteria == ListingPreferences::Size
                                      ? sizeClassTitle(entry->fileSize)
                                      : dates->titleForDate(entry->modificationDate);
            if (lastNumber && english == lastClass) {
                number = *lastNumber;
            } else {
                number = numberForClass(english);
                lastClass = english;
            }
            break;
        }
        }
        lastNumber = number;
        numbers.push_back(number);
    }

    // Each section's rows in one allocation, in listing order.
    std::vector<qsizetype> sizes(size_t(titles.size()), 0);
    // A section's records need not be neighbours: the numbers 0, 1, 1, 0 give the sizes 2 and 2,
    // and the sections then hold records 0, 3 and 1, 2.
    for (quint32 number : numbers)
        ++sizes[number];
    std::vector<QList<FileInfoPtr>> rows(size_t(titles.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].reserve(sizes[i]);
    for (qsizetype i = 0; i < list.size(); ++i)
        rows[numbers[size_t(i)]].append(list.at(i));
    m_sections.reserve(titles.size());
    // Must come before "#" is moved: up to here a title's position is also the number of its rows.
    for (qsizetype i = 0; i < titles.size(); ++i)
        m_sections.insert(titles.at(i), std::move(rows[size_t(i)]));
    m_sectionTitles = std::move(titles);
    const qsizetype hash = m_sectionTitles.indexOf(QStringLiteral("#"));
    // Rows are found by title, so moving the title leaves m_sections valid: "#", A, B is shown as
    // A, B, "#".
    if (hash >= 0)
        m_sectionTitles.move(hash, m_sectionTitles.size() - 1);
}

void FileHandler::setupSectionsWithSearch(bool searching)
{
    // A reference, so the sort below reorders the member itself and later searches find m_files in
    // display order.
    QList<FileInfoPtr> &list = searching ? m_filteredFiles : m_files;
    const ListingPreferences prefs = preferences();
    // A change of fileGrouping alone needs no new sort, as setupSectionsForFiles reads that
    // setting itself. Search results are sorted on each call, and so is a listing that did not
    // come through setSortedFiles.
    const bool sorted = !searching && m_filesSortedWith &&
                        m_filesSortedWith->sortCriteria == prefs.sortCriteria &&
                        m_filesSortedWith->sortOrder == prefs.sortOrder &&
                        m_filesSortedWith->foldersOnTop == prefs.foldersOnTop;
    if (!sorted)
        sortFileInfos(list, prefs);
    setupSectionsForFiles(list);
}

SelectionMap FileHandler::selectionsWithValue(bool value) const
{
    SelectionMap map;
    // The flags mirror the sections as they are now; after a regrouping the map has to be made
    // again to match.
    for (const QString &title : m_sectionTitles)
        map.insert(title, QList<bool>(m_sections.value(title).size(), value));
    return map;
}

QList<FileInfoPtr> FileHandler::fileInfosForSelections(const SelectionMap &selections) const
{
    QList<FileInfoPtr> result;
    for (const QString &title : m_sectionTitles) {
        const auto flags = selections.constFind(title);
        if (flags == selections.constEnd())
            continue;
        const QList<FileInfoPtr> &rows = m_sections[title];
        // The map may be older than the sections, so the shorter length ends the walk: three flags
        // against two rows read two. Titles that no longer exist are not visited at all.
        const qsizetype n = std::min(rows.size(), flags->size());
        for (qsizetype i = 0; i < n; ++i) {
            if (flags->at(i))
                result.append(rows.at(i));
        }
    }
    return result;
}

FileInfoPtr FileHandler::fileInfoForIndexPath(const IndexPath &indexPath) const
{
    // Index paths can outlive the model they were made for, so the section and the row are both
    // checked and a stale one gives null.
    if (indexPath.section < 0 || indexPath.section >= m_sectionTitles.size())
        return nullptr;
    const auto it = m_sections.constFind(m_sectionTitles.at(indexPath.section));
    if (it == m_sections.constEnd() || indexPath.row < 0 || indexPath.row >= it->size())
        return nullptr;
    return it->at(indexPath.row);
}

void FileHandler::rebuildLookupIndex() const
{
    m_nameIndex.clear();
    m_urlIndex.clear();
    for (int s = 0; s < m_sectionTitles.size(); ++s) {
        // In a const method QHash's operator[] returns a copy, which is cheap because QList shares
        // its data, and the reference keeps that copy alive for the inner loop.
        const QList<FileInfoPtr> &rows = m_sections[m_sectionTitles.at(s)];
        for (int r = 0; r < rows.size(); ++r) {
            const QString &name = rows.at(r)->fileName;
            if (!m_nameIndex.contains(name))
                m_nameIndex.insert(name, IndexPath{s, r});
            const QString key = urlKey(rows.at(r)->fileURL);
            if (!m_urlIndex.contains(key))
                m_urlIndex.insert(key, IndexPath{s, r});
        }
    }
    m_indexValid = true;
}

std::optional<IndexPath> FileHandler::indexPathForFileName(const QString &name) const
{
    // Grouping and removal only clear the flag, so several changes in a row cost a single rebuild,
    // at the next lookup.
    if (!m_indexValid)
        rebuildLookupIndex();
    const auto it = m_nameIndex.constFind(name);
    if (it == m_nameIndex.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<IndexPath> FileHandler::indexPathForURL(const QUrl &url) const
{
    if (!m_indexValid)
        rebuildLookupIndex();
    const auto it = m_urlIndex.constFind(urlKey(url));
    if (it == m_urlIndex.constEnd())
        return std::nullopt;
    return *it;
}

FileInfoPtr FileHandler::fileInfoForFileName(const QString &name) const
{
    const auto path = indexPathForFileName(name);
    return path ? fileInfoForIndexPath(*path) : nullptr;
}

FileInfoPtr FileHandler::fileInfoForURL(const QUrl &url) const
{
    const auto path = indexPathForURL(url);
    return path ? fileInfoForIndexPath(*path) : nullptr;
}

void FileHandler::removeFileInfoAtIndexPathSearching(const IndexPath &indexPath, bool searching)
{
    const FileInfoPtr entry = fileInfoForIndexPath(indexPath);
    if (!entry)
        return;
    QList<FileInfoPtr> &list = searching ? m_filteredFiles : m_files;
    // searching must name the list the sections were last built from; the other list is left
    // alone. m_filesSortedWith can stay, because taking an entry out does not disturb the order of
    // the rest.
    list.removeOne(entry);
    const QString title = m_sectionTitles.at(indexPath.section);
    QList<FileInfoPtr> &rows = m_sections[title];
    rows.removeAt(indexPath.row);
    // A section without rows leaves both containers, which moves the later sections up by one and
    // outdates index paths into them. rows refers into m_sections and must not be used after the
    // remove.
    if (rows.isEmpty()) {
        m_sections.remove(title);
        m_sectionTitles.removeAt(indexPath.section);
    }
    invalidateLookupIndex();
}

QStringList FileHandler::localFilePathsWithSearch(bool searching) const
{
    QStringList paths;
    // A name that is no text has no path as text that names it.
    for (const QByteArray &path : localFilePathBytesWithSearch(searching))
        if (path.isValidUtf8())
            paths.append(QFile::decodeName(path));
    return paths;
}

QList<QByteArray> FileHandler::localFilePathBytesWithSearch(bool searching) const
{
    QList<QByteArray> paths;
    for (const FileInfoPtr &entry : searching ? m_filteredFiles : m_files) {
        if (entry->isFolder)
            continue;
        if (entry->fileURL.isLocalFile()) {
            // Local files are listed without checking that they still exist.
            paths.append(URLOperations::localPathBytes(entry->fileURL));
        } else {
            // The base cacheFilePath is empty, so remote files count only in a store that
            // overrides it, and then only when the copy is on disk.
            const QString cached = cacheFilePath(entry->fileURL);
            if (!cached.isEmpty() && QFileInfo::exists(cached))
                paths.append(QFile::encodeName(cached));
        }
    }
    return paths;
}

void FileHandler::updateFilesForURL(const QUrl &url)
{
    // The old listing goes first and the new URL is set before the support check, so an
    // unsupported or unreadable URL ends as an empty listing of that URL. The sections are not
    // rebuilt here; the caller has to group afterwards.
    clearFiles();
    m_directoryURL = url;
    if (!FileHandlerRegistry::isSupported(url))
        return;
    if (auto content = contentOfURL(url))
        files().append(*content);
}

void FileHandler::cancelSearch()
{
    // This only raises the shared flag; a running search ends when its worker looks at it, not
    // when this call returns.
    searchCancelled = true;
}

void FileHandler::updateBrowsers()
{
    if (m_delegate)
        m_delegate->updateBrowsers();
    // Runs without a delegate too, so the overlay doesn't stay up when nobody is there to refresh.
    hideHUD();
}

// ---------------------------------------------------------------- overlay

void FileHandler::ensureOverlay()
{
    // One overlay is made on first need and reused. When it is destroyed the QPointer turns null
    // and the next request makes a new one. Without a window m_hud stays null and the overlay
    // methods do nothing.
    if (m_hud)
        return;
    const auto &services = StoreServices::shared();
    QWidget *window = services.overlayWindow ? services.overlayWindow() : nullptr;
    if (window)
        m_hud = new QPProgressHUD(window);
}

void FileHandler::showIndeterminateHUDWithTitle(const QString &title)
{
    ensureOverlay();
    if (!m_hud)
        return;
    m_hud->setMode(QPProgressHUD::ModeIndeterminate);
    // The overlay is reused, so a cancel button left on by an earlier determinate run has to be
    // turned off.
    m_hud->setAllowsCancel(false);
    m_hud->setDetailsLabelText(title);
    showHUD(true);
}

void FileHandler::showDeterminateHUDWithTitleAllowsCancel(const QString &title, bool allowsCancel)
{
    ensureOverlay();
    if (!m_hud)
        return;
    m_hud->setMode(QPProgressHUD::ModeDeterminate);
    m_hud->setAllowsCancel(allowsCancel);
    m_hud->setDetailsLabelText(title);
    // A reused overlay would otherwise start at the progress of the previous transfer.
    m_hud->setProgress(0.0f);
    showHUD(true);
}

void FileHandler::showHUD(bool show)
{
    if (!m_hud)
        return;
    // Set before the overlay is shown, so that a cancel reaches hudGotCancelled of this store.
    m_hud->setDelegate(this);
    if (show)
        m_hud->show(true);
    else
        m_hud->hide(true);
}

void FileHandler::setHUDText(const QString &text)
{
    if (m_hud)
        m_hud->setDetailsLabelText(text);
}

void FileHandler::setHUDProgress(float progress)
{
    if (!m_hud)
        return;
    // An overlay that began as indeterminate turns into a progress bar with the first value.
    // Nothing is created or shown here.
    m_hud->setMode(QPProgressHUD::ModeDeterminate);
    m_hud->setProgress(progress);
}

// ---------------------------------------------------------------- saved passwords

QString FileHandler::savedPasswordForURL(const QUrl &url)
{
    const QString user = url.userName();
    // Without a named user there is nothing to look up, and returning here avoids a keyring access
    // that might wait for the user.
    if (user.isEmpty() || user == QLatin1String("anonymous"))
        return QString();
    // Only the schemes with a saved-password protocol have passwords: a password is
    // never handed from one protocol to another.
    if (KeychainItemWrapper::protocolForScheme(url.scheme()).isEmpty())
        return QString();
    KeychainItemWrapper item(url, QString::fromLatin1(KeychainAccessGroup));
    const QString password = item.objectForKey(KeychainItemWrapper::ValueData).toString();
    // A missing entry and an empty password both become a null string, so callers have one answer
    // for "none".
    return password.isEmpty() ? QString() : password;
}

// ---------------------------------------------------------------- overridable operations

void FileHandler::renameURLToURL(const QUrl &source, const QUrl &target)
{
    // A rename runs as a transfer of one entry. It must be queued first, since processQueue takes
    // no arguments and works from the queue.
    queueSourceURLAndTargetURL(source, target);
    processQueue();
}

void FileHandler::handlerAlertViewClickedButtonAtIndex(const AlertAnswer &, int) {}

void FileHandler::authenticateForUserAndPasswordForChallenge(const QString &, const QString &,
                                                             QAuthenticator *)
{}

bool FileHandler::filterContentForSearchTextScope(const QString &text, const QString &)
{
    // Empty text returns before the old results are touched, while an invalid pattern returns
    // after they are cleared. Both leave the sections as they were, so false tells the caller that
    // nothing was regrouped.
    if (text.isEmpty())
        return false;
    m_filteredFiles.clear();
    const SearchMatcher matcher(text, preferences().searchStringFormat);
    if (!matcher.isValid()) {
        ZLOG("Caught %s: %s", "InvalidSearchPattern", qUtf8Printable(matcher.errorString()));
        return false;
    }
    for (const FileInfoPtr &entry : std::as_const(m_files)) {
        if (matcher.matches(entry->fileName))
            m_filteredFiles.append(entry);
    }
    // Grouped without sorting: the matches keep the order of m_files, which the last
    // setupSectionsWithSearch(false) has put in display order.
    setupSectionsForFiles(m_filteredFiles);
    return true;
}

void FileHandler::loginToURLWithPassword(const QUrl &, const QString &)
{
    // The bare store has no server to ask, so success is reported at once, before this call
    // returns.
    if (m_loginDelegate)
        m_loginDelegate->fileHandlerLoggedInWithStatus(this, true);
}

QString FileHandler::cacheFilePath(const QUrl &) const
{
    return QStringLiteral("");
}

QString FileHandler::destinationOfSymbolicLinkAtPath(const QString &) const
{
    return QString();
}

bool FileHandler::createDirectoryAtURLAttributes(const QUrl &, const QVariantMap &)
{
    return false;
}

bool FileHandler::createFileAtURLContentsAttributes(const QUrl &, const QByteArray &, const QVariantMap &)
{
    return false;
}

bool FileHandler::createSymbolicLinkAtURLWithDestinationURL(const QUrl &, const QUrl &)
{
    return false;
}

void FileHandler::applyToPathAttributes(const QString &, const QVariantMap &) {}

void FileHandler::cancelFileLoad() {}

void FileHandler::loadDirectoryURL(const QUrl &url)
{
    // toDisplayString leaves out the password, so it does not get into the log.
    ZLOG("No file handler available for URL '%s'.", qUtf8Printable(url.toDisplayString()));
    clearFiles();
    m_directoryURL = url;
    if (m_delegate) {
        // The delegate is told although nothing was listed, so that the rows and status text of
        // the previous folder go away. The URL is set by then, so it reads the new one.
        m_delegate->sortFilesAndUpdateTable();
        m_delegate->updateStatus(QStringLiteral(""));
    }
}

std::optional<QList<FileInfoPtr>> FileHandler::contentOfURL(const QUrl &url)
{
    ZLOG("No file handler available for URL '%s'.", qUtf8Printable(url.toDisplayString()));
    // No value means the folder could not be read, as opposed to an empty list for a folder
    // without entries; updateFilesForURL relies on the difference.
    return std::nullopt;
}

void FileHandler::processQueue() {}

void FileHandler::processDownloadedFile() {}

void FileHandler::updateTableFooter() {}

void FileHandler::deleteURLs(const QList<QUrl> &)
{
    showDeterminateHUDWithTitleAllowsCancel(localizedString("Deleting Files..."), false);
    m_totalFileCount = 0;
    // A string literal is never null, so the negated one is false and the assertion fails whenever
    // it is evaluated, with the message as its condition.
    ZASSERT(!"deleteURLs must be implemented by every store");
}

void FileHandler::loadFileIntoPath(const QString &, const QString &) {}

// ---------------------------------------------------------------- alerts

void FileHandler::presentAlert(const AlertRequest &alert)
{
    // The answer may come after the tab and its store are gone; the guarded pointer then drops it.
    QPointer<FileHandler> self(this);
    // A screen that turned itself off to wait for this store (a new remote folder) is
    // usable again once the store reports a failure.
    if (auto *waiting = qobject_cast<QWidget *>(m_currentController.data());
        waiting && waiting->property("waitsForStore").toBool()) {
        // Cleared so that a later failure does not enable the screen again when it was turned off
        // for another reason.
        waiting->setProperty("waitsForStore", false);
        waiting->setEnabled(true);
    }
    AlertPresenter::shared().present(alert, qobject_cast<QWidget *>(m_currentController.data()),
                                     [self](const AlertAnswer &answer) {
                                         if (self)
                                             self->alertViewClickedButtonAtIndex(answer, answer.buttonIndex);
                                     });
}

QString FileHandler::errorAlertTitle() const
{
    const QUrl url = directoryURL();
    const QString label = URLOperations::storeLabel(url);
    if (url.isLocalFile() || label.isEmpty())
        return localizedString("Error");
    // Only host and port are copied, so the user name, password and path of the folder's URL stay
    // out of the title. Without an explicit port, port() is -1 and setPort(-1) adds none.
    QUrl server;
    server.setHost(url.host());
    server.setPort(url.port());
    const QString address = server.authority();
    // Both values go in with one arg call, so a "%2" inside the label would not be replaced by the
    // address.
    return address.isEmpty() ? label : QStringLiteral("%1 %2").arg(label, address);
}

void FileHandler::presentErrorAlert(const QString &message)
{
    AlertRequest alert;
    alert.title = errorAlertTitle();
    alert.message = message;
    // Closing the report also comes back through alertViewClickedButtonAtIndex, so overrides must
    // expect answers that belong to no question.
    alert.cancelButtonTitle = localizedString("Close");
    presentAlert(alert);
}

} // namespace zembo
