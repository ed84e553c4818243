// FileHandlerLocal: search by name and song title in the listing, and the whole-tree
// ("Hierarchy") search on a worker. Tag reads, type lookups and thumbnails of results
// happen on the worker; the main thread receives finished records in batches and reloads
// the results table once per turn of its event loop.
#include "local/FileHandlerLocal.h"
#include "local/WalkedFolder.h"

#include "core/helpers/URLOperations.h"

#include "local/FoldedNameIndex.h"
#include "local/Utf8NameMatcher.h"

#include "core/types/Manipulation.h"
#include "core/types/MimeTypes.h"
#include "core/types/ScreenScale.h"
#include "media/tags/AudioFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/StandardFolders.h"
#include "platform/foundation/StringTable.h"
#include "store/FileHandlerDelegate.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

struct FileHandlerLocal::SearchJob
{
    quint64 generation = 0;
    Utf8NameMatcher names{QString(), QString()};
    bool hierarchy = false;
    QByteArray folder; // the bytes that name it
    ListingPreferences prefs;
    double screenScale = 1.0;
    QImage busy;
    // Listing entries whose song tags are read first, by path.
    QList<FileInfoPtr> tagEntries;
    QStringList tagPaths;
};

namespace {

constexpr int kResultBatch = 256;
constexpr int kPostMilliseconds = 50;

bool isSongExtension(const QString &name)
{
    const QString ext = QFileInfo(name).suffix().toLower();
    return ext == u"mp3" || ext == u"m4a" || ext == u"m4r" || ext == u"aac" || ext == u"alac";
}

QString typeForName(const QString &name)
{
    const QString type =
        MimeTypes::sharedInstance()->mimeTypeForExtension(QFileInfo(name).suffix().toLower());
    return type.isEmpty() ? QStringLiteral("unknown/unknown") : type;
}

// Bytes read from a folder at a time; one buffer per depth of the walk.
constexpr std::size_t kReadBlock = 32 * 1024;
// The clocks of the spinner and of the result batches are read once per this many visits.
constexpr qint32 kTickEvery = 64;

// An open file descriptor, closed when it goes.
class SearchFd
{
public:
    explicit SearchFd(int fd) : m_fd(fd) {}
    SearchFd(const SearchFd &) = delete;
    SearchFd &operator=(const SearchFd &) = delete;
    ~SearchFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Whether the name ends in one of the song extensions in any case: a quick sieve ahead of
// isSongExtension, which decides.
bool maybeSongName(const char *name, std::size_t length)
{
    for (std::string_view ext : {".mp3", ".m4a", ".m4r", ".aac", ".alac"}) {
        if (length < ext.size())
            continue;
        const char *tail = name + length - ext.size();
        bool same = true;
        for (std::size_t i = 0; same && i < ext.size(); ++i) {
            const char c = tail[i];
            same = (c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c) == ext[i];
        }
        if (same)
            return true;
    }
    return false;
}

// What the walk of one hierarchy search needs of its job.
struct TreeSearchSettings
{
    const Utf8NameMatcher &names;
    ListingPreferences prefs;
    double screenScale = 1.0;
    QImage busy;
};

// Matches of the walk not yet made into records: their paths as the file system spells
// them, one after the other.
struct FoundBatch
{
    struct Item
    {
        std::size_t offset = 0;
        std::size_t length = 0;
        std::size_t nameOffset = 0; // from offset
        bool folder = false;
    };
    std::string bytes;
    std::vector<Item> items;
};

// Makes the records of the matches on a thread of its own, in the order they were found,
// and posts each batch to the main thread: the status read, the strings, the type and the
// picture of a result never hold up the walk.
class ResultMaker
{
public:
    ResultMaker(const TreeSearchSettings &job, const std::atomic<bool> &cancelled,
                std::function<void(QList<FileInfoPtr>)> postResults)
        : m_job(job), m_cancelled(cancelled), m_postResults(std::move(postResults))
    {
        m_thread = std::thread([this] { run(); });
    }
    ResultMaker(const ResultMaker &) = delete;
    ResultMaker &operator=(const ResultMaker &) = delete;
    ~ResultMaker() { finish(); }

    // Queues a batch; waits while kMaxQueued batches are waiting (memory stays flat).
    void push(FoundBatch batch);
    // No more batches: returns when every queued one was made and posted, or dropped on cancel.
    void finish();

private:
    static constexpr std::size_t kMaxQueued = 8;

    void run();
    void make(const FoundBatch &batch);
    FileInfoPtr record(const char *path, std::size_t length, std::size_t nameOffset, bool folder) const;

    const TreeSearchSettings &m_job;
    const std::atomic<bool> &m_cancelled;
    std::function<void(QList<FileInfoPtr>)> m_postResults;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<FoundBatch> m_queue;
    bool m_done = false;
    std::thread m_thread;
};

// The walk of one hierarchy search. Folders are read relative to their parent's descriptor
// in blocks straight from the kernel, the entry type comes with the name, and names are
// matched as bytes: nothing is made for an entry that does not match, and the records of
// those that do are made by the ResultMaker beside the walk.
class TreeSearch
{
public:
    TreeSearch(const TreeSearchSettings &job, const std::atomic<bool> &cancelled,
               std::function<void(const QImage &)> postIcon,
               std::function<void(QList<FileInfoPtr>)> postResults)
        : m_job(job), m_cancelled(cancelled), m_postIcon(std::move(postIcon)),
          m_maker(job, cancelled, std::move(postResults))
    {
        m_sincePosted.start();
        m_sinceSpun.start();
    }

    void run(const QByteArray &folder);
    // Hands over the last matches and waits until all records were posted.
    void flush();

private:
    // Calls visit(name, type) for every entry of the open folder but "." and "..", in the
    // order the folder lists them, until the search is cancelled.
    template <typename Visit> void forEachEntry(int fd, std::size_t depth, Visit &&visit);
    void visit(int dirFd, const char *name, unsigned char type, std::size_t depth);
    // The entry at m_path, whose name has nameLength bytes, as a result.
    void add(std::size_t nameLength, bool folder);
    void handOver();
    bool songTagsMatch() const;
    QString currentPath() const { return QString::fromLocal8Bit(m_path.data(), qsizetype(m_path.size())); }
    void tick();
    void turnSpinner();

    const TreeSearchSettings &m_job;
    const std::atomic<bool> &m_cancelled;
    std::function<void(const QImage &)> m_postIcon;
    QElapsedTimer m_sincePosted;
    QElapsedTimer m_sinceSpun;
    qint32 m_counter = 0;
    std::string m_path; // the entry being visited, as the file system spells it
    std::vector<std::unique_ptr<char[]>> m_blocks;
    FoundBatch m_found;
    ResultMaker m_maker; // last: its thread ends before the rest goes
};

} // namespace

// ---------------------------------------------------------------- thumbnails

QImage FileHandlerLocal::thumbnailForPath(const QString &path, qint64 maxSize, double screenScale)
{
    return thumbnailForPath(QFile::encodeName(path), maxSize, screenScale);
}

QImage FileHandlerLocal::thumbnailForPath(const QByteArray &path, qint64 maxSize, double screenScale)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return {};
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    const QByteArray images = QFile::encodeName(StandardFolders::imagesPath());
    QByteArray source = path;
    bool sidecar = false;
    if (!images.isEmpty() && (folder == images || folder.startsWith(images + '/'))) {
        const qsizetype dot = name.lastIndexOf('.');
        const QByteArray thm = folder + "/.MISC/" + (dot < 0 ? name : name.left(dot)) + ".THM";
        // Pictures are read only from regular files, opened without waiting.
        QFile probeFile;
        if (RegularFile::open(probeFile, thm, RegularFile::Links::Follow)) {
            QImageReader probe(&probeFile);
            probe.setDecideFormatFromContent(true);
            if (probe.canRead()) {
                source = thm;
                sidecar = true;
            }
        }
    }
    if (!sidecar && quint64(st.st_size) >= quint64(maxSize < 0 ? 0 : maxSize))
        return {};
    QFile file;
    if (!RegularFile::open(file, source, RegularFile::Links::Follow))
        return {};
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return {};
    const double scale = screenScale > 0 ? screenScale : 1.0;
    const QSize full = reader.size();
    constexpr double limit = 32.0;
    if (full.isValid() && (full.width() > limit || full.height() > limit)) {
        const double factor = limit / double(std::max(full.width(), full.height()));
        QSize scaled(std::max(1, int(std::lround(full.width() * factor * scale))),
                     std::max(1, int(std::lround(full.height() * factor * scale))));
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            scaled.transpose();
        reader.setScaledSize(scaled);
        QImage image = reader.read();
        if (image.isNull())
            return {};
        image.setDevicePixelRatio(scale);
        return image;
    }
    return reader.read();
}

// ---------------------------------------------------------------- directory search

QString FileHandlerLocal::hierarchyScopeTitle() const
{
    return localizedString("Hierarchy");
}

bool FileHandlerLocal::entryMatches(const fileInfo &entry, const SearchMatcher &matcher) const
{
    return (!entry.extras().fileTitle.isEmpty() && matcher.matches(entry.extras().fileTitle)) ||
           (!entry.extras().fileArtist.isEmpty() && matcher.matches(entry.extras().fileArtist)) ||
           (!entry.extras().fileAlbum.isEmpty() && matcher.matches(entry.extras().fileAlbum));
}

bool FileHandlerLocal::filterContentForSearchTextScope(const QString &text, const QString &scope)
{
    if (text.isEmpty()) {
        setSearchIconImage(QImage());
        return false;
    }
    const bool hierarchy = scope == hierarchyScopeTitle();
    searchCancelled = true;
    m_delayedSearchCall.cancel();
    m_reloadSearchCall.cancel();
    if (!currentSearchFinshed) {
        m_delayedSearchCall.start(200, [this, text, scope] { delayedSearch(text, scope); });
        return false;
    }

    filteredFiles().clear();
    const ListingPreferences prefs = preferences();
    SearchMatcher matcher(text, prefs.searchStringFormat);
    if (!matcher.isValid()) {
        ZLOG("Caught %s: %s", "InvalidSearchPattern", qUtf8Printable(matcher.errorString()));
        setSearchIconImage(QImage());
        return false;
    }
    ++m_searchGeneration;
    m_searchMatcher = matcher;

    SearchJob job;
    job.generation = m_searchGeneration;
    job.names = Utf8NameMatcher(text, prefs.searchStringFormat);
    job.hierarchy = hierarchy && directoryURL().isLocalFile();
    job.prefs = prefs;
    // An entry whose name does not match may still match by its song tags.
    auto visit = [&](const FileInfoPtr &entry, bool nameMatches) {
        if (nameMatches) {
            filteredFiles().append(entry);
        } else if (prefs.showSongTitles && entry->fileType.startsWith(QLatin1String("audio/"))) {
            if (!entry->extras().fileTitle.isEmpty() && !entry->extras().fileArtist.isEmpty() &&
                !entry->extras().fileAlbum.isEmpty()) {
                if (entryMatches(*entry, matcher))
                    filteredFiles().append(entry);
            } else {
                // The tags are read on the worker; a match joins the results then.
                job.tagEntries.append(entry);
                job.tagPaths.append(entry->filePath);
            }
        }
    };
    if (matcher.syntax() == SearchMatcher::Syntax::Regex) {
        for (const FileInfoPtr &entry : std::as_const(*this).files()) {
            if (!(hierarchy && entry->isFolder))
                visit(entry, job.names.matches(entry->fileName));
        }
    } else {
        // The folded names are searched in one block; only the entries that matched, and
        // those that may match by their tags, are visited, in listing order.
        const FoldedNameIndex &index = nameIndex();
        std::vector<std::uint32_t> hits;
        if (matcher.syntax() == SearchMatcher::Syntax::Simple) {
            hits = index.containing(matcher.foldedText());
        } else {
            for (qsizetype i = 0; i < index.size(); ++i) {
                if (matcher.matchesFolded(index.folded(i)))
                    hits.push_back(std::uint32_t(i));
            }
        }
        static const std::vector<std::uint32_t> none;
        const std::vector<std::uint32_t> &audio = prefs.showSongTitles ? index.audioCandidates() : none;
        auto hit = hits.cbegin();
        auto song = audio.cbegin();
        while (hit != hits.cend() || song != audio.cend()) {
            std::uint32_t i;
            bool nameMatches;
            if (song == audio.cend() || (hit != hits.cend() && *hit <= *song)) {
                i = *hit;
                nameMatches = true;
                if (song != audio.cend() && *song == i)
                    ++song;
                ++hit;
            } else {
                i = *song++;
                nameMatches = false;
            }
            if (!(hierarchy && index.isFolder(i)))
                visit(index.entry(i), nameMatches);
        }
    }

    if (!job.hierarchy && job.tagEntries.isEmpty()) {
        setupSectionsForFiles(filteredFiles());
        setSearchIconImage(QImage());
        return true;
    }

    job.folder = URLOperations::localPathBytes(directoryURL());
    job.screenScale = ScreenScale::mainScreenScale();
    job.busy = busyImage();
    MimeTypes::sharedInstance(); // made here, so the worker may look up types
    if (job.hierarchy)
        reloadSearchTable();
    searchCancelled = false;
    currentSearchFinshed = false;
    QPointer<FileHandlerLocal> self(this);
    startWorker([job, self, cancelled = searchCancelled.share(), finished = currentSearchFinshed.share()] {
        runSearch(job, self, *cancelled);
        *finished = true;
    });
    if (job.hierarchy)
        return false;
    // Directory scope: the name matches now, the tag matches when they are read.
    setupSectionsForFiles(filteredFiles());
    setSearchIconImage(QImage());
    return true;
}

const FoldedNameIndex &FileHandlerLocal::nameIndex()
{
    const QList<FileInfoPtr> &listing = std::as_const(*this).files();
    if (!m_nameIndex || !m_nameIndex->isFor(listing))
        m_nameIndex = std::make_shared<const FoldedNameIndex>(listing);
    return *m_nameIndex;
}

void FileHandlerLocal::delayedSearch(const QString &text, const QString &scope)
{
    filterContentForSearchTextScope(text, scope);
    reloadSearchTable();
}

void FileHandlerLocal::reloadSearchTable()
{
    if (delegate())
        delegate()->reloadSearchTable();
}

void FileHandlerLocal::setSearchIconImage(const QImage &image)
{
    if (isMainThread()) {
        if (delegate())
            delegate()->setSearchIconImage(image);
        return;
    }
    QPointer<FileHandlerLocal> self(this);
    runOnMain([self, image] {
        if (self && self->delegate())
            self->delegate()->setSearchIconImage(image);
    });
}

void FileHandlerLocal::finishSearchIcon()
{
    setSearchIconImage(QImage());
}

void FileHandlerLocal::applySongTags(quint64 generation, const QList<FileInfoPtr> &entries,
                                     const QList<QStringList> &tags)
{
    for (qsizetype i = 0; i < entries.size() && i < tags.size(); ++i) {
        fileInfo &entry = *entries.at(i);
        const QStringList &t = tags.at(i);
        if (!t.value(0).isEmpty()) {
            entry.displayName = t.value(0);
            entry.editExtras().fileTitle = t.value(0);
        }
        if (!t.value(1).isEmpty())
            entry.editExtras().fileArtist = t.value(1);
        if (!t.value(2).isEmpty())
            entry.editExtras().fileAlbum = t.value(2);
    }
    if (generation != m_searchGeneration || !m_searchMatcher)
        return;
    const SearchMatcher &matcher = *m_searchMatcher;
    bool added = false;
    for (const FileInfoPtr &entry : entries) {
        if (entryMatches(*entry, matcher)) {
            filteredFiles().append(entry);
            added = true;
        }
    }
    if (!added)
        return;
    // Keep the listing's order for the directory results.
    QHash<const fileInfo *, qsizetype> order;
    for (qsizetype i = 0; i < files().size(); ++i)
        order.insert(files().at(i).get(), i);
    std::stable_sort(filteredFiles().begin(), filteredFiles().end(),
                     [&order](const FileInfoPtr &a, const FileInfoPtr &b) {
                         return order.value(a.get(), std::numeric_limits<qsizetype>::max()) <
                                order.value(b.get(), std::numeric_limits<qsizetype>::max());
                     });
    setupSectionsForFiles(filteredFiles());
    m_reloadSearchCall.start(0, [this] { reloadSearchTable(); });
}

// ---------------------------------------------------------------- results

void FileHandlerLocal::addSearchResults(quint64 generation, const QList<FileInfoPtr> &records)
{
    if (searchCancelled || generation != m_searchGeneration || records.isEmpty())
        return;
    filteredFiles().append(records);
    m_reloadSearchCall.start(0, [this] { reloadSearchTable(); });
}

void FileHandlerLocal::addSearchResult(const QString &path)
{
    if (searchCancelled)
        return;
    FileInfoPtr record = localFileInfoForURL(QUrl::fromLocalFile(path));
    if (!record)
        return;
    const ListingPreferences prefs = preferences();
    record->fileType = typeForName(record->fileName);
    if (prefs.showThumbnails && record->fileType.startsWith(QLatin1String("image/")))
        record->editExtras().fileIcon =
            thumbnailForPath(path, prefs.maxImageSizeForThumbnailing, ScreenScale::mainScreenScale());
    addSearchResults(m_searchGeneration, {record});
}

void FileHandlerLocal::addSearchResultDir(const QString &path)
{
    if (searchCancelled)
        return;
    if (FileInfoPtr record = localDirInfoForURL(QUrl::fromLocalFile(path)))
        addSearchResults(m_searchGeneration, {record});
}

// ---------------------------------------------------------------- the worker

void FileHandlerLocal::runSearch(const SearchJob &job, QPointer<FileHandlerLocal> self,
                                 const std::atomic<bool> &cancelled)
{
    const quint64 generation = job.generation;
    if (!job.tagEntries.isEmpty()) {
        QList<QStringList> tags;
        for (const QString &path : job.tagPaths) {
            if (cancelled)
                return;
            AudioFile audio(path);
            audio.setStop(&cancelled);
            tags.append({audio.title(), audio.artist(), audio.album()});
        }
        runOnMain([self, generation, entries = job.tagEntries, tags] {
            if (self)
                self->applySongTags(generation, entries, tags);
        });
    }
    if (!job.hierarchy)
        return;

    auto postIcon = [self](const QImage &image) {
        runOnMain([self, image] {
            if (self && self->delegate())
                self->delegate()->setSearchIconImage(image);
        });
    };
    auto postResults = [self, generation](QList<FileInfoPtr> records) {
        runOnMain([self, generation, records = std::move(records)] {
            if (self)
                self->addSearchResults(generation, records);
        });
    };
    const TreeSearchSettings view{job.names, job.prefs, job.screenScale, job.busy};
    TreeSearch search(view, cancelled, postIcon, postResults);
    search.run(job.folder);
    search.flush();
    if (!cancelled)
        postIcon(QImage());
}

namespace {

void TreeSearch::run(const QByteArray &folder)
{
    m_counter = 0;
    turnSpinner();
    m_path = folder.toStdString();
    // Walked once: searched with the mobile user's ids wherever that user could change the path.
    const WalkedFolder walked(folder);
    const int fd = walked.fd();
    if (fd < 0)
        return;
    // Only folders of the listed folder are walked (links to folders are looked at, but
    // never entered); its files come from the listing.
    forEachEntry(fd, 0, [this, fd](const char *name, unsigned char type) {
        if (type != DT_DIR) {
            if (type != DT_LNK && type != DT_UNKNOWN)
                return;
            struct stat st;
            if (::fstatat(fd, name, &st, 0) != 0 || !S_ISDIR(st.st_mode))
                return;
        }
        visit(fd, name, type, 1);
    });
}

template <typename Visit> void TreeSearch::forEachEntry(int fd, std::size_t depth, Visit &&visit)
{
    while (m_blocks.size() <= depth)
        m_blocks.push_back(std::make_unique<char[]>(kReadBlock));
    char *block = m_blocks[depth].get();
    for (;;) {
        const ssize_t size = ::getdents64(fd, block, kReadBlock);
        if (size <= 0)
            return;
        for (ssize_t at = 0; at < size;) {
            unsigned short length = 0;
            unsigned char type = DT_UNKNOWN;
            std::memcpy(&length, block + at + offsetof(struct dirent64, d_reclen), sizeof length);
            std::memcpy(&type, block + at + offsetof(struct dirent64, d_type), sizeof type);
            const char *name = block + at + offsetof(struct dirent64, d_name);
            at += length;
            if (m_cancelled)
                return;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            visit(name, type);
        }
    }
}

void TreeSearch::visit(int dirFd, const char *name, unsigned char type, std::size_t depth)
{
    if (m_cancelled)
        return;
    if (++m_counter % kTickEvery == 0)
        tick();
    if (!m_job.prefs.showHiddenFiles && name[0] == '.')
        return; // the item and everything below it
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type != DT_DIR && type != DT_REG)
        return; // links, devices, pipes, sockets: the search never follows links

    const std::size_t nameLength = std::strlen(name);
    const std::size_t parentLength = m_path.size();
    if (m_path.empty() || m_path.back() != '/')
        m_path += '/';
    m_path.append(name, nameLength);
    if (type == DT_DIR) {
        const SearchFd fd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd) { // a folder that cannot be opened is neither reported nor entered
            if (m_job.names.matches(name, nameLength))
                add(nameLength, true);
            forEachEntry(fd.get(), depth, [this, &fd, depth](const char *child, unsigned char childType) {
                visit(fd.get(), child, childType, depth + 1);
            });
        }
    } else if (m_job.names.matches(name, nameLength)) {
        add(nameLength, false);
    } else if (m_job.prefs.showSongTitles && maybeSongName(name, nameLength) &&
               isSongExtension(QString::fromLocal8Bit(name, qsizetype(nameLength))) && songTagsMatch()) {
        add(nameLength, false);
    }
    m_path.resize(parentLength);
}

bool TreeSearch::songTagsMatch() const
{
    const AudioFile audio(currentPath());
    for (const QString &tag : {audio.title(), audio.artist(), audio.album()}) {
        if (!tag.isEmpty() && m_job.names.matcher().matches(tag))
            return true;
    }
    return false;
}

void TreeSearch::add(std::size_t nameLength, bool folder)
{
    FoundBatch::Item item;
    item.offset = m_found.bytes.size();
    item.length = m_path.size();
    item.nameOffset = m_path.size() - nameLength;
    item.folder = folder;
    m_found.bytes += m_path;
    m_found.items.push_back(item);
    if (m_found.items.size() >= std::size_t(kResultBatch))
        handOver();
}

void TreeSearch::handOver()
{
    if (!m_found.items.empty())
        m_maker.push(std::exchange(m_found, {}));
    m_sincePosted.restart();
}

void TreeSearch::tick()
{
    if (m_sinceSpun.elapsed() >= kPostMilliseconds)
        turnSpinner();
    if (!m_found.items.empty() && m_sincePosted.elapsed() >= kPostMilliseconds)
        handOver();
}

void TreeSearch::flush()
{
    handOver();
    m_maker.finish();
}

void ResultMaker::push(FoundBatch batch)
{
    std::unique_lock lock(m_mutex);
    while (m_queue.size() >= kMaxQueued && !m_cancelled)
        m_changed.wait_for(lock, std::chrono::milliseconds(kPostMilliseconds));
    if (m_cancelled)
        return;
    m_queue.push_back(std::move(batch));
    m_changed.notify_all();
}

void ResultMaker::finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void ResultMaker::run()
{
    for (;;) {
        FoundBatch batch;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_queue.empty() || m_done; });
            if (m_queue.empty())
                return;
            batch = std::move(m_queue.front());
            m_queue.pop_front();
            m_changed.notify_all();
        }
        if (!m_cancelled)
            make(batch);
    }
}

void ResultMaker::make(const FoundBatch &batch)
{
    QList<FileInfoPtr> records;
    records.reserve(qsizetype(batch.items.size()));
    for (const FoundBatch::Item &item : batch.items) {
        if (m_cancelled)
            return;
        if (FileInfoPtr r =
                record(batch.bytes.data() + item.offset, item.length, item.nameOffset, item.folder))
            records.append(std::move(r));
    }
    if (!records.isEmpty())
        m_postResults(std::move(records));
}

FileInfoPtr ResultMaker::record(const char *bytes, std::size_t length, std::size_t nameOffset,
                                bool folder) const
{
    // The record's URL keeps the path's bytes; its texts show them (U+FFFD where the bytes
    // are not UTF-8).
    const QByteArray encoded(bytes, qsizetype(length));
    const QString path = QFile::decodeName(encoded);
    struct stat st;
    if (::fstatat(AT_FDCWD, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0)
        return nullptr;
    // The fields of localFileInfoForURL / localDirInfoForURL.
    auto info = std::make_shared<fileInfo>();
    info->fileName = QString::fromLocal8Bit(bytes + nameOffset, qsizetype(length - nameOffset));
    info->displayName = info->fileName;
    info->filePath = path;
    info->fileURL = URLOperations::fileURLWithPathBytes(encoded);
    info->isFolder = folder;
    if (folder) {
        info->fileType = QStringLiteral("folder/folder");
    } else {
        info->fileSize = quint64(st.st_size);
        info->modificationDate = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec, Qt::UTC);
        info->fileType = typeForName(info->fileName);
        if (m_job.prefs.showThumbnails && info->fileType.startsWith(QLatin1String("image/")))
            info->editExtras().fileIcon = FileHandlerLocal::thumbnailForPath(
                encoded, m_job.prefs.maxImageSizeForThumbnailing, m_job.screenScale);
    }
    return info;
}

void TreeSearch::turnSpinner()
{
    m_sinceSpun.restart();
    if (!m_job.busy.isNull())
        m_postIcon(Manipulation::imageRotatedByDegrees(m_job.busy, double(m_counter % 360)));
}

} // namespace

} // namespace zembo
