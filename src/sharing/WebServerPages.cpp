/*
 * Answers a browser's GET, HEAD and form POST requests for the served tree: page assets, file
 * downloads, folder listings and uploads into a folder. handleGetRequest opens the path beneath
 * the root and hands a file to downloadResponse, which settles conditions, ranges and the way the
 * bytes leave, or hands a folder to a lengthy transaction whose finish calls responseIndex.
 * handlePostRequest checks the form, picks the folder and returns an UploadTransaction, which is
 * fed the body piece by piece and names the file in finish. Listing and upload are tied together
 * through the ServedTree: responseIndex records the folder a client last listed, and an upload
 * without a folder of its own goes there. Open descriptors change hands along the way, so each
 * early return must close or pass on the one it holds.
 */
#include "sharing/WebServerPages.h"

#include "core/helpers/UniqueFilePath.h"
#include "core/local/FileHandlerLocal.h"
#include "media/tags/AudioFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MarkupEscape.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/VisibleName.h"
#include "platform/net/HttpDate.h"
#include "sharing/HttpConditions.h"
#include "sharing/MultipartUploadReader.h"
#include "sharing/ServedTree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_map>

namespace zembo {

namespace {

// Wraps a reply that is known before any body arrives: with `early` set, the listener has its
// answer without calling finish.
std::unique_ptr<HttpTransaction> pageAnswer(HttpResponse r)
{
    auto t = std::make_unique<HttpTransaction>();
    t->early = std::move(r);
    return t;
}

// toHtmlEscaped leaves the single quote alone, yet the page head puts attributes in single quotes.
// The quote is replaced last so that the "&" of its own entity is not escaped again: "it's <b>"
// becomes "it&#39;s &lt;b&gt;".
QString esc(const QString &s)
{
    return s.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&#39;"));
}

// Appends text (UTF-8) with the characters of markup escaped as esc() does.
void appendEscaped(QByteArray &out, QByteArrayView text)
{
    appendMarkupEscaped(out, text, MarkupExtra::Quotes);
}

QByteArray escaped(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

// Bytes that are not UTF-8 turn into replacement characters here, so the result may no longer lead
// back to the entry. System calls on an entry therefore take the raw bytes relative to the
// folder's descriptor.
QString nameText(const QByteArray &name)
{
    return QString::fromUtf8(name);
}

// The upload by a form into one folder: the part goes to a hidden file made in the folder
// and takes its free name only when complete.
class UploadTransaction : public HttpTransaction
{
public:
    // Takes over folderFd, which the destructor closes. The length is that of the whole request
    // body, multipart framing included, not of the file inside it. The callbacks capture `this`,
    // so the object has to stay where it was made.
    UploadTransaction(ServedTree &tree, int folderFd, const QByteArray &boundary, quint64 length)
        : m_tree(tree), m_folderFd(folderFd), m_reader(boundary), m_length(length)
    {
        // The end waits for the disk (the file is synced before it is named).
        lengthy = true;
        m_tree.transferStarted(length);
        m_reader.onHeader = [this](const QByteArray &header) { return takeHeader(header); };
        m_reader.onContent = [this](const char *data, size_t size) { return write(data, size); };
    }

    // Also the clean-up for a refused, failed or broken-off upload: a temporary name that is still
    // set means the file never got its final name, and it is removed. The folder is closed after
    // that because unlinkat works relative to it.
    ~UploadTransaction() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_tempName.isEmpty())
            ::unlinkat(m_folderFd, m_tempName.constData(), 0);
        ::close(m_folderFd);
        m_tree.transferEnded(m_length, m_received);
    }

    bool receive(const char *data, size_t size) override
    {
        // Progress is capped at the announced length, and the test before the subtraction keeps
        // the unsigned difference from wrapping. With a length of 1000 and 900 received, a piece
        // of 300 bytes counts as 100.
        const quint64 take = std::min<quint64>(size, m_length > m_received ? m_length - m_received : 0);
        m_received += take;
        m_tree.transferAdvanced(take);
        // A failure recorded by takeHeader or write stays final: further data is counted but no
        // longer parsed, and false says that no more is wanted.
        if (m_failure)
            return false;
        return m_reader.feed(data, size);
    }

    std::optional<HttpResponse> interruptedReply() override
    {
        // A refusal made while the body was coming in is the real reason it ended, so it goes
        // ahead of the general message.
        if (m_failure)
            return m_failure;
        ZLOG("WebServer: Error: Upload got interrupted.");
        return HttpResponse::error(400, localizedString("Upload got interrupted"));
    }

    HttpResponse finish() override
    {
        if (m_failure)
            return *m_failure;
        // The body may end before the reader has seen the whole part. Nothing is named then, and
        // the destructor removes what was written so far.
        if (m_reader.state() != MultipartUploadReader::State::Done) {
            const QString message =
                m_reader.error().isEmpty()
                    ? localizedString("Received file content multipart boundary not found.")
                    : m_reader.error();
            ZLOG("WebServer: Error: %s.", qPrintable(message));
            return HttpResponse::error(400, message);
        }
        if (::fdatasync(m_fd) != 0 || ::close(m_fd) != 0) {
            m_fd = -1;
            return writeFailure(errno);
        }
        // The destructor must not close this number again: another thread may have been given it
        // for a file of its own in the meantime.
        m_fd = -1;
        QByteArray target = m_name;
        for (int tries = 0; tries < 10000; ++tries) {
            // RENAME_NOREPLACE makes the test for a free name and the taking of it one step, so an
            // existing file is not overwritten even when two uploads of the same name end
            // together. The loser gets EEXIST and tries the next name.
            if (::renameat2(m_folderFd, m_tempName.constData(), m_folderFd, target.constData(),
                            RENAME_NOREPLACE) == 0) {
                // The temporary name no longer exists. Clearing it tells the destructor that there
                // is nothing left to remove.
                m_tempName.clear();
                ZLOG("WebServer: File %s uploaded",
                     ServedTree::escapeControls(QString::fromUtf8(target)).toUtf8().constData());
                const QString title = localizedString("File successfully uploaded");
                // The page shows the name as the browser sent it, which can differ from the one
                // the file got. Both values go into one arg() call, which fills the places in a
                // single pass, so a "%1" inside a file name is not taken for a place to fill.
                const QString content =
                    localizedString("<h1>%1</h1><p>The file '%2' got successfully uploaded.</p>")
                        .arg(esc(title), esc(visibleName(QString::fromUtf8(m_sentName))));
                return HttpResponse::withBody(200, WebServerPages::htmlPageWithTitleContent(title, content),
                                              "text/html; charset=utf-8");
            }
            if (errno != EEXIST)
                return writeFailure(errno);
            // Each candidate is derived from the one just refused, so the search moves on instead
            // of trying the same name again.
            target = UniqueFilePath::nextUniqueNameBytes(target);
        }
        return writeFailure(EEXIST);
    }

private:
    // Builds the reply but does not record it: code running while the body is received must store
    // the result in m_failure, whereas finish returns it directly. A full disk and an exhausted
    // quota both give 507, other errors 500.
    HttpResponse writeFailure(int error)
    {
        ZLOG("WebServer: upload failed: %s", strerror(error));
        if (error == ENOSPC || error == EDQUOT)
            return HttpResponse::error(507, localizedString("Not enough free space for the file"));
        return HttpResponse::error(500, localizedString("The file could not be written (%1)")
                                            .arg(QString::fromLocal8Bit(strerror(error))));
    }

    // Runs before any content is written, since it opens the file that write() uses. It finds the
    // file's name in the part's header, checks it and creates the temporary file. False ends the
    // upload, with the reason left in m_failure.
    bool takeHeader(const QByteArray &header)
    {
        QByteArray disposition;
        // Invalid UTF-8 decodes to replacement characters, which encode to other bytes than the
        // original, so the comparison fails. Such a header is not searched at all, and the upload
        // goes on under the default name.
        bool readable = QString::fromUtf8(header).toUtf8() == header;
        if (readable) {
            // Splitting at the line feed leaves a carriage return at the end of a line, which
            // trimmed() removes. If the field appears more than once, the last one counts.
            for (const QByteArray &line : header.split('\n')) {
                const int colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "content-disposition")
                    disposition = line.mid(colon + 1).trimmed();
            }
        }
        QByteArray name = localizedString("UploadedFile").toUtf8();
        if (!disposition.isEmpty()) {
            QByteArray fileName;
            QList<QByteArray> elements;
            // Quotes the offending element in the refusal. `elements` is captured by reference
            // because readDisposition fills it later, and value() gives an empty text when the
            // element is missing.
            const auto unexpected = [&](const char *text, int index) {
                return refuse(400, localizedString(text).arg(QString::fromUtf8(elements.value(index))));
            };
            switch (MultipartUploadReader::readDisposition(disposition, &elements, &fileName)) {
            case MultipartUploadReader::Disposition::NotThreeElements:
                return refuse(
                    400, localizedString("Multipart Content-Disposition expected to have three elements: %1")
                             .arg(QString::fromUtf8(disposition)));
            case MultipartUploadReader::Disposition::NotFormData:
                return unexpected("Multipart Content-Disposition unexpected 1st element '%1' (should be "
                                  "'form-data')",
                                  0);
            case MultipartUploadReader::Disposition::NotFileField:
                return unexpected("Multipart Content-Disposition unexpected 2nd element '%1' (should be "
                                  "'name=\"file\"')",
                                  1);
            case MultipartUploadReader::Disposition::NoFileName:
                return unexpected("Multipart Content-Disposition unexpected 3rd element '%1' (should start "
                                  "with 'filename=')",
                                  2);
            case MultipartUploadReader::Disposition::File:
                break;
            }
            // The full name is kept for the result page, and the part after the last slash is used
            // on disk: "music/a.mp3" is stored as "a.mp3". Without a slash lastIndexOf gives -1,
            // so mid(0) keeps everything. A name ending in a slash becomes empty and is refused
            // below.
            m_sentName = fileName;
            // One name in the folder: a name with "/" is reduced to its last part.
            name = fileName.mid(fileName.lastIndexOf('/') + 1);
        } else {
            m_sentName = name;
        }
        // The cast matters where char is signed: the bytes of a UTF-8 sequence, 0x80 and above,
        // would be negative and count as control characters.
        bool control = false;
        for (char c : name)
            control = control || (static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
        // "." and ".." name folders rather than a new entry, and an empty name can create nothing.
        if (name.isEmpty() || name == "." || name == ".." || control)
            return refuse(400, localizedString("No file specified."));
        m_name = name;
        m_tree.report("Upload of file %1 requested\n", name);
        // O_EXCL guarantees that the file is newly made here and neither an existing one nor the
        // target of a link. A name already taken leads to another random one, up to 16 times; any
        // other error would only repeat itself, so the loop stops.
        for (int tries = 0; tries < 16 && m_fd < 0; ++tries) {
            m_tempName = ".zembo-upload-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
            m_fd = ::openat(m_folderFd, m_tempName.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        if (m_fd < 0) {
            // errno is saved first because the calls that follow may change it. The name is
            // cleared because no file was made under it: the destructor would otherwise remove an
            // entry that belongs to someone else.
            const int e = errno;
            m_tempName.clear();
            m_failure = writeFailure(e);
            return false;
        }
        return true;
    }

    // Returns false in every case, so that takeHeader can record the reply and stop the reader in
    // one statement.
    bool refuse(int status, const QString &message)
    {
        ZLOG("WebServer: Error: %s.", qPrintable(ServedTree::escapeControls(message)));
        m_failure = HttpResponse::error(status, message);
        return false;
    }

    // write(2) may take less than it was given, so the loop goes on from where it stopped and
    // repeats a call interrupted by a signal. A result of 0 is treated as a full disk; otherwise
    // the loop could run forever without progress.
    bool write(const char *data, size_t size)
    {
        while (size) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_failure = writeFailure(n < 0 ? errno : ENOSPC);
                return false;
            }
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    ServedTree &m_tree;
    // Owned. The temporary file is made, renamed and removed relative to it, so the upload stays
    // in this folder even if the folder is renamed meanwhile.
    int m_folderFd;
    MultipartUploadReader m_reader;
    quint64 m_length;
    quint64 m_received = 0;
    // Open only between takeHeader and finish; -1 otherwise.
    int m_fd = -1;
    // Not empty exactly while a temporary file may have to be removed.
    QByteArray m_tempName;
    QByteArray m_name;
    QByteArray m_sentName;
    // Once set, this is the reply, whichever of finish and interruptedReply is asked for it.
    std::optional<HttpResponse> m_failure;
};

} // namespace

// handleGetRequest serves from the asset folder just the names in this list. A new asset for the
// pages has to be added here, or its address is looked up in the served root instead.
const QList<QByteArray> &WebServerPages::assetNames()
{
    static const QList<QByteArray> names{"favicon.ico",         "webstyles.css", "GenericFolder.png",
                                         "GenericDocument.png", "FileAlias.png", "headingbg.png"};
    return names;
}

WebServerPages::WebServerPages(ServedTree &tree) : m_tree(tree) {}

QByteArray WebServerPages::htmlPageWithTitleContent(const QString &title, const QString &content)
{
    return htmlPageWithTitleContent(title, content.toUtf8());
}

// The title is escaped here, but the content goes in as it is: callers must have escaped each name
// or other foreign text inside it.
QByteArray WebServerPages::htmlPageWithTitleContent(const QString &title, const QByteArray &content)
{
    const QByteArray head =
        QStringLiteral(
            "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<HTML>\n<head>\n<title>%1</title>\n"
            "<meta http-equiv='content-type' content='text/html;charset=utf-8' />\n"
            "<link rel='stylesheet' type='text/css' href='/webstyles.css' />\n</head>\n<BODY>\n")
            .arg(esc(title))
            .toUtf8();
    static const QByteArray tail("\n\n</BODY></HTML>\r\n\r\n");
    QByteArray page;
    page.reserve(head.size() + content.size() + tail.size());
    page += head;
    page += content;
    page += tail;
    return page;
}

// The unit changes at 1000 while the divisor is 1024, so no number grows to four digits before its
// unit: 999 gives "999 Bytes", 1000 gives "0.98 KB" and 1024000 gives "0.98 MB" (with a point as
// the decimal sign).
QString WebServerPages::sizeText(quint64 size)
{
    const QLocale locale;
    // Drops the zeros after the decimal sign, and the sign itself when nothing follows it: "1.50"
    // becomes "1.5" and "2.00" becomes "2". The test for the sign protects the zeros of a whole
    // number.
    const auto number = [&locale](double v) {
        QString s = locale.toString(v, 'f', 2);
        const QString point = locale.decimalPoint();
        if (s.contains(point)) {
            while (s.endsWith(QLatin1Char('0')))
                s.chop(1);
            if (s.endsWith(point))
                s.chop(point.size());
        }
        return s;
    };
    if (size < 1000)
        return QStringLiteral("%1 Bytes").arg(locale.toString(qulonglong(size)));
    const float kb = float(size) / 1024.0f;
    if (kb < 1000.0f)
        return QStringLiteral("%1 KB").arg(number(kb));
    const float mb = float(size) / 1048576.0f;
    if (mb < 1000.0f)
        return QStringLiteral("%1 MB").arg(number(mb));
    return QStringLiteral("%1 GB").arg(number(float(size) / 1073741824.0f));
}

// Looks for the words anywhere in the type, so "image/svg+xml" and "application/xhtml+xml" count
// as well as "text/html", with or without a charset behind them.
bool WebServerPages::isActiveContent(const QByteArray &type)
{
    const QLatin1StringView t(type);
    return t.contains(QLatin1StringView("html"), Qt::CaseInsensitive) ||
           t.contains(QLatin1StringView("svg"), Qt::CaseInsensitive) ||
           t.contains(QLatin1StringView("xml"), Qt::CaseInsensitive) ||
           t.contains(QLatin1StringView("xsl"), Qt::CaseInsensitive);
}

// Builds the reply in a fixed order: the headers about the file first, so that 304 and 416 carry
// them too, then the conditions, then the range, and last the bytes. Unless `kept` is set, the
// caller gives fd away: it is closed here or leaves in the reply. `whole` may hold the complete
// content already read; null means that it was not.
HttpResponse WebServerPages::downloadResponse(const HttpRequest &request, int fd, const struct stat &st,
                                              const QByteArray &name, bool kept, const QByteArray &whole)
{
    // The descriptor is closed once the reply no longer needs it, unless the file cache
    // keeps it: a reply sent from a kept file gets a duplicate of its own.
    const auto release = [fd, kept] {
        if (!kept)
            ::close(fd);
    };
    const quint64 size = quint64(st.st_size);
    const QByteArray tag = ServedTree::entityTag(st);
    const qint64 modified = qint64(st.st_mtim.tv_sec);
    const QByteArray lastModified = httpDate(st.st_mtim.tv_sec);
    HttpResponse r;
    r.headers.reserve(8);
    // A fresh reply: each name once, appended without a look-up (the names are static data).
    r.headers.append({QByteArrayLiteral("ETag"), tag});
    if (!lastModified.isEmpty())
        r.headers.append({QByteArrayLiteral("Last-Modified"), lastModified});
    r.headers.append({QByteArrayLiteral("Accept-Ranges"), QByteArrayLiteral("bytes")});
    // The suffix as QFileInfo gives it: what follows the last dot. Its type, and whether a
    // browser would run it (then sent sandboxed), are remembered per thread.
    const qsizetype dot = name.lastIndexOf('.');
    struct Type
    {
        QByteArray type;
        bool active = false;
    };
    thread_local std::unordered_map<std::string, Type> typeOfSuffix;
    // The key keeps the case of the name, so "JPG" and "jpg" take an entry each; lowering the case
    // is put off until a type has to be looked up. A name without a dot uses the empty key.
    std::string key =
        dot < 0 ? std::string() : std::string(name.constData() + dot + 1, size_t(name.size() - dot - 1));
    auto known = typeOfSuffix.find(key);
    if (known == typeOfSuffix.end()) {
        // Suffixes come from file names and have no natural limit, so the table is emptied at 256
        // entries. The iterator that this invalidates is set anew by the emplace below.
        if (typeOfSuffix.size() >= 256)
            typeOfSuffix.clear();
        const QString suffix = QString::fromUtf8(key.data(), qsizetype(key.size())).toLower();
        static const QStringList active{"html", "htm", "xhtml", "shtml", "svg", "svgz", "xml", "xsl", "xslt"};
        Type t;
        t.type = ServedTree::contentTypeForSuffix(suffix);
        // The suffix is tested as well as the type, so that such a file is still sandboxed when
        // the type found for it does not mention markup.
        t.active = isActiveContent(t.type) || active.contains(suffix);
        known = typeOfSuffix.emplace(std::move(key), t).first;
    }
    r.headers.append({QByteArrayLiteral("Content-Type"), known->second.type});
    if (known->second.active)
        r.headers.append({QByteArrayLiteral("Content-Security-Policy"), QByteArrayLiteral("sandbox")});
    // Conditions: If-None-Match wins over If-Modified-Since.
    const QByteArray noneMatch = request.header("If-None-Match");
    bool notModified = false;
    // The mere presence of If-None-Match rules out the date, even when no tag matches: the tag can
    // tell apart two versions saved within the same second.
    if (!noneMatch.isNull()) {
        notModified = HttpConditions::tagMatches(noneMatch, tag);
    } else if (request.hasHeader("If-Modified-Since")) {
        const QDateTime since =
            HttpDate::fromHttpDate(QString::fromLatin1(request.header("If-Modified-Since")));
        // HTTP dates have whole seconds, so the fraction of the modification time is left out of
        // the comparison. A date that cannot be read counts as no condition.
        notModified = since.isValid() && modified <= since.toSecsSinceEpoch();
    }
    if (notModified) {
        release();
        r.status = 304;
        return r;
    }
    HttpConditions::ByteRange range;
    auto kind = HttpConditions::RangeResult::Whole;
    if (request.hasHeader("Range")) {
        kind = HttpConditions::parseRange(request.header("Range"), size, &range);
        const QByteArray ifRange = request.header("If-Range").trimmed();
        // If-Range asks for the part only if the client's copy is still current. A tag must equal
        // the present one exactly, and a date must be the very second of the modification, where
        // If-Modified-Since also accepts a later one. Otherwise the whole file is sent; as this
        // comes before the 416 test, an outdated copy gets the new file rather than an error.
        if (!ifRange.isNull()) {
            bool current = false;
            if (ifRange.startsWith('"') || ifRange.startsWith("W/"))
                current = ifRange == tag;
            else {
                const QDateTime d = HttpDate::fromHttpDate(QString::fromLatin1(ifRange));
                current = d.isValid() && d.toSecsSinceEpoch() == modified;
            }
            if (!current)
                kind = HttpConditions::RangeResult::Whole;
        }
    }
    if (kind == HttpConditions::RangeResult::Unsatisfiable) {
        release();
        r.status = 416;
        r.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
        return r;
    }
    // Chooses among three sources: the bytes the caller already has, a read into memory for a
    // small part, and the descriptor for the rest. The first two release fd at once; in the last
    // case it travels with the reply. An empty file takes the second way with a read of 0 bytes,
    // except for HEAD.
    const auto sendPart = [&](quint64 offset, quint64 length) {
        if (!whole.isNull() && offset == 0 && quint64(whole.size()) == length && length == size) {
            release();
            r.body = whole;
            return;
        }
        // A small part goes out from memory, in one write with the header, rather than by
        // a header write and a sendfile call; it is sent from the file when it changed size.
        if (length <= quint64(ServedFileCache::largestKept) && request.method != "HEAD") {
            QByteArray body(qsizetype(length), Qt::Uninitialized);
            // pread has its own offset and leaves the descriptor's position alone, so requests
            // sharing a kept file do not disturb each other.
            const ssize_t n = ::pread(fd, body.data(), size_t(length), off_t(offset));
            if (n >= 0 && quint64(n) == length) {
                release();
                r.body = body;
                return;
            }
        }
        // A HEAD request also ends up here without its content having been read. Making the
        // duplicate can fail, and the reply built so far is then replaced by an error; the kept
        // descriptor stays with the cache.
        r.fileDescriptor = kept ? ServedFileCache::blockingDuplicate(fd) : fd;
        if (r.fileDescriptor < 0)
            r = HttpResponse::error(500, localizedString("The file could not be read"));
    };
    // Both ends of the range are inclusive, hence the 1 added: first 0 and last 99 of a file of
    // 1000 bytes give a length of 100 and "bytes 0-99/1000".
    if (kind == HttpConditions::RangeResult::One) {
        r.status = 206;
        r.fileOffset = range.first;
        r.fileLength = range.last - range.first + 1;
        r.setHeader("Content-Range", "bytes " + QByteArray::number(range.first) + '-' +
                                         QByteArray::number(range.last) + '/' + QByteArray::number(size));
    } else {
        r.status = 200;
        r.fileLength = size;
    }
    sendPart(r.fileOffset, r.fileLength);
    return r;
}

// Gives "Title (Artist: Album)", with just the one that is known in the brackets when the other is
// missing. Without a title the result is empty, and the listing keeps the file name.
QString WebServerPages::songTitle(const QString &path) const
{
    AudioFile file(path);
    const QString title = file.title(), artist = file.artist(), album = file.album();
    if (title.isEmpty())
        return {};
    if (!artist.isEmpty() && !album.isEmpty())
        return QStringLiteral("%1 (%2: %3)").arg(title, artist, album);
    if (!artist.isEmpty())
        return QStringLiteral("%1 (%2)").arg(title, artist);
    if (!album.isEmpty())
        return QStringLiteral("%1 (%2)").arg(title, album);
    return title;
}

namespace {

// The full path of the opened folder, its links resolved (the descriptor knows where it led);
// `fallback` when the system does not say.
QByteArray resolvedPath(int folderFd, const QString &fallback)
{
    QByteArray buffer(PATH_MAX, Qt::Uninitialized);
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(folderFd);
    const ssize_t n = ::readlink(link.constData(), buffer.data(), size_t(buffer.size()));
    // readlink neither ends its result with a zero byte nor reports that it was cut short, so a
    // full buffer is treated as a failure. A result not starting with a slash is not a path.
    if (n <= 0 || n >= buffer.size() || buffer.at(0) != '/')
        return QFile::encodeName(fallback);
    buffer.truncate(n);
    return buffer;
}

// The address under the root of a resolved path: its part below the root's resolved path,
// each segment percent-encoded ("/" for the root); none when it lies outside the root.
std::optional<QByteArray> hrefUnderRoot(const QByteArray &resolved, const QByteArray &resolvedRoot)
{
    // With a root of "/srv/share", the path "/srv/share/a b" gives "/a%20b". "/srv/shared" starts
    // with the same bytes but has "d" where a slash must stand, so it lies outside. The root "/"
    // becomes an empty base, which lets the same test work for it.
    const QByteArray base = resolvedRoot.endsWith('/') ? resolvedRoot.chopped(1) : resolvedRoot;
    if (resolved == base || (resolved.size() == base.size() + 1 && resolved.endsWith('/')))
        return QByteArray("/");
    if (!resolved.startsWith(base) || resolved.at(base.size()) != '/')
        return std::nullopt;
    QByteArray out;
    for (const QByteArray &segment : resolved.mid(base.size() + 1).split('/'))
        if (!segment.isEmpty())
            out += '/' + segment.toPercentEncoding();
    return out.isEmpty() ? QByteArray("/") : out;
}

} // namespace

// Returns the inside of the page, which the caller wraps in head and tail, or nothing when the
// folder cannot be read. folderFd must be open on `folder` and stays the caller's. Entries are
// examined relative to it, so they come from the folder that was opened even if its path changes
// meanwhile.
std::optional<QByteArray> WebServerPages::responseIndex(const ServedPath &folder, int folderFd,
                                                        const QByteArray &client)
{
    m_tree.setLastListed(client, folder);
    const WebServerSettings settings = m_tree.settings();
    const QString rootPath = m_tree.root();
    const QString folderPath =
        QDir::cleanPath(rootPath + QLatin1Char('/') + QString::fromUtf8(folder.relative()));
    // Both paths are cleaned before they are compared, so a trailing or doubled slash in the
    // setting makes no difference.
    const bool inApplications = settings.showAppNames && !settings.applicationsPath.isEmpty() &&
                                QDir::cleanPath(settings.applicationsPath) == folderPath;
    const QLocale locale;
    const std::optional<QList<QByteArray>> index = ServedTree::directoryIndexAt(folderFd);
    if (!index)
        return std::nullopt;
    const QList<QByteArray> &names = *index;
    const QByteArray folderHref = folder.href(true);
    // Each entry's address is its path with links resolved, as a path under the root: the
    // folder's own (when it was reached through a link), a link's its target's. A link that
    // leads out of the root or nowhere keeps its own path, which is not served.
    const QByteArray resolvedRoot = resolvedPath(m_tree.rootFd(), rootPath);
    const QByteArray resolvedFolder = resolvedPath(folderFd, folderPath);
    // If "/pics" is a link to "/media/2024" under the root, its entries get addresses below
    // "/media/2024/". The base must end in a slash because the names are appended directly.
    const QByteArray entryHrefBase = [&] {
        const std::optional<QByteArray> h = hrefUnderRoot(resolvedFolder, resolvedRoot);
        return !h ? folderHref : (h->endsWith('/') ? *h : *h + '/');
    }();
    // The page is written as UTF-8 in one buffer; the texts many entries share (a day, a
    // time of day, a size) are made and escaped once.
    QByteArray rows;
    // A rough size per row, so that a large folder does not make the buffer grow again and again;
    // 100 entries reserve 26000 bytes. Longer rows still fit, at the cost of another allocation.
    rows.reserve(qsizetype(names.size()) * 260);
    QHash<int, QByteArray> dateTexts;
    QHash<int, QByteArray> timeTexts;
    QHash<quint64, QByteArray> sizeTexts;
    ::tzset();
    QByteArray shown;
    int parity = 0;
    for (const QByteArray &name : names) {
        struct stat st;
        // Examines the link itself rather than its target. An entry that disappeared after the
        // names were read is skipped, and since the row counter moves further down, the row
        // colours still alternate.
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ZLOG("WebServer: could not examine %s",
                 ServedTree::escapeControls(QString::fromUtf8(name)).toUtf8().constData());
            continue;
        }
        const bool isLink = S_ISLNK(st.st_mode);
        struct stat target = st;
        // A link is followed only to learn whether it leads to a folder; its date stays that of
        // the link. For a dangling link the second call fails and the entry counts as no folder,
        // but it is still listed.
        const bool isFolder =
            !isLink ? S_ISDIR(st.st_mode)
                    : (::fstatat(folderFd, name.constData(), &target, 0) == 0 && S_ISDIR(target.st_mode));
        // Names that are not UTF-8 are shown with replacement characters.
        shown = QByteArrayView(name).isValidUtf8() ? name : QString::fromUtf8(name).toUtf8();
        const char *icon;
        // localtime_r need not read the time zone by itself, which is why tzset is called once
        // before the loop.
        struct tm local;
        const time_t seconds = st.st_mtim.tv_sec;
        // With all fields zero the day of the month is 0, which is no valid date, so the date
        // column stays empty instead of showing a wrong day.
        if (!::localtime_r(&seconds, &local))
            local = {};
        // Packs the date into one number: the month fits below 16 and the day below 32, so two
        // days cannot share a key. 5 March 2024 gives (2024 * 16 + 3) * 32 + 5 = 1036389.
        const int day = ((local.tm_year + 1900) * 16 + local.tm_mon + 1) * 32 + local.tm_mday;
        auto date = dateTexts.constFind(day);
        if (date == dateTexts.cend())
            date = dateTexts.insert(
                day, escaped(locale
                                 .toString(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                                           QLocale::LongFormat)
                                 .toUtf8()));
        // Stays null for folders and links, whose row then shows the date alone.
        const QByteArray *time = nullptr;
        const QByteArray *size = nullptr;
        static const QByteArray none("--");
        if (isLink) {
            icon = "/FileAlias.png";
            shown += '/';
            size = &none;
        } else if (isFolder) {
            icon = "/GenericFolder.png";
            shown += '/';
            if (inApplications)
                shown =
                    QStringLiteral("%1 (%2)")
                        .arg(QString::fromUtf8(shown), FileHandlerLocal::appDisplayNameAtPath(
                                                           folderPath + QLatin1Char('/') + nameText(name)))
                        .toUtf8();
            size = &none;
        } else {
            icon = "/GenericDocument.png";
            static const QStringList audio{"mp3", "m4a", "m4r", "aac", "alac"};
            // Reading tags means opening the file, so this happens only when the setting asks for
            // it and the suffix is one of the audio types. The title replaces just the text shown;
            // the address further down still uses the real name.
            if (settings.showSongTitles) {
                const int dot = name.lastIndexOf('.');
                if (dot >= 0 && audio.contains(QString::fromUtf8(name.mid(dot + 1)).toLower())) {
                    const QString title = songTitle(folderPath + QLatin1Char('/') + nameText(name));
                    if (!title.isEmpty())
                        shown = title.toUtf8();
                }
            }
            const int second = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
            auto known = timeTexts.constFind(second);
            if (known == timeTexts.cend())
                known = timeTexts.insert(
                    second, escaped(locale
                                        .toString(QTime(local.tm_hour, local.tm_min, local.tm_sec),
                                                  QLocale::ShortFormat)
                                        .toUtf8()));
            // Points into the table, which is sound because nothing more is inserted into this
            // table before the row is written. Times, sizes and dates each have a table of their
            // own.
            time = &*known;
            auto sized = sizeTexts.constFind(quint64(st.st_size));
            if (sized == sizeTexts.cend())
                sized =
                    sizeTexts.insert(quint64(st.st_size), escaped(sizeText(quint64(st.st_size)).toUtf8()));
            size = &*sized;
        }
        const bool even = parity++ % 2 == 0;
        rows += even ? "  <tr class=\"even\"><td class=\"fileicon\"><img src=\""
                     : "  <tr class=\"odd\"><td class=\"fileicon\"><img src=\"";
        rows += icon;
        rows += "\"/></td><td class=\"filename\"><a href=\"";
        std::optional<QByteArray> linkHref;
        if (isLink) {
            // O_PATH follows the link but needs no right to read the target and does not wait on a
            // pipe; it is enough to ask where the link leads. It fails for a link that leads
            // nowhere.
            const int target = ::openat(folderFd, name.constData(), O_PATH | O_CLOEXEC);
            if (target >= 0) {
                linkHref = hrefUnderRoot(resolvedPath(target, QString()), resolvedRoot);
                ::close(target);
            }
        }
        if (linkHref) {
            appendEscaped(rows, *linkHref);
        } else if (isLink) {
            rows += folderHref;
            appendEscaped(rows, name.toPercentEncoding());
        } else {
            rows += entryHrefBase;
            appendEscaped(rows, name.toPercentEncoding());
        }
        // Folder addresses end in a slash. The exception is a link to the root, whose address is
        // already "/" and would otherwise become "//".
        if (isFolder && !(linkHref && linkHref->endsWith('/')))
            rows += '/';
        rows += "\">";
        // Controls and direction marks in a name are shown as escapes, never applied.
        appendEscaped(rows, visibleNameUtf8(shown));
        rows += "</a></td><td class=\"filedate\">";
        rows += *date;
        if (time) {
            rows += ", ";
            rows += *time;
        }
        rows += even ? "</td><td class=\"filesize\">" : "</td><td  class=\"filesize\">";
        rows += *size;
        rows += "</td></tr>\n";
    }
    const QString heading =
        localizedString("<h1>Files in %1</h1>\n").arg(esc(visibleName(QString::fromUtf8(resolvedFolder))));
    const QString tableHead =
        QStringLiteral("<table>\n  <tr><th class=\"fileicon\"></th><th class=\"filename\">%1</th>"
                       "<th class=\"filedate\">%2</th><th class=\"filesize\">%3</th></tr>\n")
            .arg(localizedString("Name"), localizedString("Modification Date"), localizedString("Size"));
    // The folder's address is already percent-encoded and is encoded once more as a query value:
    // "/a%20b/" becomes "/a%2520b/". handlePostRequest undoes one layer and gives the rest to
    // ServedPath::fromTarget, which takes addresses in the form of a request target.
    const QString action =
        QStringLiteral("/upload?dir=") + QString::fromLatin1(folderHref.toPercentEncoding("/"));
    // Without a login nothing may be uploaded: the form gives way to the reason.
    const QString form =
        !settings.authentication
            ? QStringLiteral("<p>%1.</p>\n").arg(esc(ServedTree::loginNeededText()))
            : QStringLiteral("%1\n%2\n%3\n%4\n%5\n")
                  .arg(QStringLiteral("<form action=\"%1\" method=\"post\" enctype=\"multipart/form-data\">")
                           .arg(esc(action)),
                       localizedString("<p>Upload a file:<br />"),
                       QStringLiteral("<input name=\"file\" type=\"file\" size=\"50\"><br />"),
                       localizedString("<input type=\"submit\" value=\" Upload \">"),
                       QStringLiteral("</form></p>"));
    QByteArray content = (heading + tableHead).toUtf8();
    content.reserve(content.size() + rows.size() + 400);
    content += rows;
    content += "</table>\n";
    content += form.toUtf8();
    return content;
}

// Tries the assets first, then names starting with "._", then the files kept open, and only then
// opens the path. What the descriptor turns out to be decides between a listing, a download and
// 404.
std::unique_ptr<HttpTransaction> WebServerPages::handleGetRequest(const HttpRequest &request)
{
    const bool head = request.method == "HEAD";
    const auto path = ServedPath::fromTarget(request.target);
    if (!path)
        return pageAnswer(HttpResponse::error(404, localizedString("Not found")));
    const QByteArray last = path->name();
    // The page assets come ahead of any file of the same name.
    if (path->segments().size() == 1 && assetNames().contains(last)) {
        const QString file = m_tree.assetFolder() + QLatin1Char('/') + QString::fromLatin1(last);
        // O_NOFOLLOW makes the open fail when the asset itself is a link, which is answered with
        // 404 like a missing file.
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            if (fd >= 0)
                ::close(fd);
            return pageAnswer(HttpResponse::error(404, localizedString("Not found")));
        }
        HttpResponse r = downloadResponse(request, fd, st, last);
        if (last.endsWith(".css"))
            r.setHeader("Content-Type", "text/css");
        else if (last.endsWith(".ico"))
            r.setHeader("Content-Type", "image/x-icon");
        return pageAnswer(r);
    }
    // macOS clients ask for such companion files beside ordinary ones. They get an empty reply
    // without a look at the disk, even if a file of that name exists.
    if (last.startsWith("._"))
        return pageAnswer(HttpResponse::withBody(200, {}, "application/save-as; charset=\"utf-8\""));
    // A small file asked for again is most often still open.
    const QByteArray shown = path->display();
    ServedFileCache::Kept kept = m_tree.files().find(m_tree.rootFd(), shown, request.changesTaken);
    int fd;
    struct stat st;
    if (kept) {
        fd = kept->fd;
        st = kept->st;
    } else {
        // Opening a named pipe for reading would otherwise block the thread until somebody writes
        // to it. With O_NONBLOCK the open returns at once, and the test for a regular file below
        // turns the pipe away.
        fd = path->open(m_tree.rootFd(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) {
            if (errno == EACCES || ServedTree::outOfResources(errno))
                return pageAnswer(ServedTree::unreadableResponse(errno));
            return pageAnswer(HttpResponse::error(404, localizedString("Not found")));
        }
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            ZLOG("Web Server: Undeterminable file size");
            return pageAnswer(HttpResponse::error(500, localizedString("Undeterminable file size")));
        }
        // Kept once asked for again: a file fetched once is sent and closed.
        if (S_ISREG(st.st_mode) && st.st_size <= ServedFileCache::largestKept &&
            m_tree.files().askedAgain(shown))
            kept = m_tree.files().keep(m_tree.rootFd(), shown, fd, st);
    }
    // From here on the listing owns the descriptor.
    if (S_ISDIR(st.st_mode)) {
        m_tree.report("File %1 requested\n", shown);
        // The page reads the whole folder: made on a worker.
        class Listing : public HttpTransaction
        {
        public:
            Listing(ServedTree &tree, ServedPath folder, int fd, QByteArray client)
                : m_tree(tree), m_folder(std::move(folder)), m_fd(fd), m_client(std::move(client))
            {
                lengthy = true;
            }
            // Closing here rather than in finish also covers a request that is given up before its
            // page is made.
            ~Listing() override { ::close(m_fd); }
            HttpResponse finish() override
            {
                WebServerPages pages(m_tree);
                const std::optional<QByteArray> content = pages.responseIndex(m_folder, m_fd, m_client);
                if (!content)
                    return ServedTree::unreadableResponse(errno);
                return HttpResponse::withBody(200,
                                              htmlPageWithTitleContent(QStringLiteral("Zembo"), *content),
                                              "text/html; charset=utf-8");
            }

        private:
            ServedTree &m_tree;
            ServedPath m_folder;
            int m_fd;
            QByteArray m_client;
        };
        return std::make_unique<Listing>(m_tree, *path, fd, request.peerAddress);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return pageAnswer(HttpResponse::error(404, localizedString("Not found")));
    }
    m_tree.report(head ? "Header of file %1 requested\n" : "File %1 requested\n", shown);
    // Downloads leave by the kernel: the progress shows 0 at the start and 1 at the end.
    class Download : public HttpTransaction
    {
    public:
        Download(ServedTree &tree, quint64 size) : m_tree(tree), m_size(size)
        {
            m_tree.transferStarted(size);
        }
        // The whole size is credited when the transaction ends, also for a range or a 304, so that
        // start and end report the same amount. HEAD passes 0 and so adds nothing to the progress.
        ~Download() override
        {
            m_tree.transferAdvanced(m_size);
            m_tree.transferEnded(m_size, m_size);
        }

    private:
        ServedTree &m_tree;
        quint64 m_size;
    };
    auto t = std::make_unique<Download>(m_tree, head ? 0 : quint64(st.st_size));
    // A kept file asked for whole by several requests that the front begins in one round
    // is read once for all of them.
    QByteArray whole;
    // Only a plain request for the complete file qualifies: with a range or a condition the reply
    // may need just a part of the bytes or none.
    if (kept && request.changesTaken && !head && !request.hasHeader("Range") &&
        !request.hasHeader("If-None-Match") && !request.hasHeader("If-Modified-Since"))
        whole = m_tree.files().roundBytes(kept);
    t->early = downloadResponse(request, fd, st, last, bool(kept), whole);
    // A part sent from the file (not from memory) is read in blocking mode (a kept file is).
    if (!kept && t->early->fileDescriptor >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return t;
}

// Checks everything that can be known before the body arrives, so that a hopeless upload is
// refused without being received. On success the folder's descriptor passes to the
// UploadTransaction.
std::unique_ptr<HttpTransaction> WebServerPages::handlePostRequest(const HttpRequest &request)
{
    const QByteArray type = request.header("Content-Type");
    const auto length = request.contentLength();
    if (type.isNull() || !length)
        return pageAnswer(
            HttpResponse::error(400, localizedString("Content-Type or Content-Length not set.\n")));
    const QByteArray boundary = MultipartUploadReader::boundaryFromContentType(type);
    if (boundary.isEmpty()) {
        ZLOG("Web Server: boundaryFromContentType: unexpected content type: %s",
             ServedTree::escapeControls(QString::fromUtf8(type)).toUtf8().constData());
        return pageAnswer(HttpResponse::error(400, localizedString("Multipart content empty")));
    }
    // The folder: the form's own, else the one this client listed last, else the root.
    ServedPath folder = m_tree.lastListed(request.peerAddress);
    const QByteArray query = request.query();
    // If "dir" is given several times the last one counts, but a single unusable one refuses the
    // request. An empty query gives one empty piece, which is skipped.
    for (const QByteArray &pair : query.split('&')) {
        if (!pair.startsWith("dir="))
            continue;
        // The plus signs must become blanks before the percent escapes are decoded, or a real plus
        // sent as "%2B" would be lost too: "/a+b%2Bc" gives "/a b+c".
        const auto given =
            ServedPath::fromTarget(QByteArray::fromPercentEncoding(pair.mid(4).replace('+', ' ')));
        if (!given)
            return pageAnswer(HttpResponse::error(404, localizedString("Not found")));
        folder = *given;
    }
    // O_DIRECTORY makes this fail for a file as well as for a missing path, so both are answered
    // with 409.
    const int folderFd = folder.open(m_tree.rootFd(), O_RDONLY | O_DIRECTORY);
    if (folderFd < 0)
        return pageAnswer(HttpResponse::error(409, localizedString("The upload folder is not there")));
    struct statvfs fs;
    // Compares with the blocks open to ordinary users: 1000 blocks of 4096 bytes allow 4096000
    // bytes. The announced length includes the form's framing, so it slightly overstates the file.
    // This is an early answer and reserves nothing: if the disk fills up later, or fstatvfs fails,
    // the write itself reports the shortage.
    if (::fstatvfs(folderFd, &fs) == 0 && *length > quint64(fs.f_bavail) * quint64(fs.f_frsize)) {
        ::close(folderFd);
        return pageAnswer(HttpResponse::error(507, localizedString("Not enough free space for the file")));
    }
    return std::make_unique<UploadTransaction>(m_tree, folderFd, boundary, *length);
}

} // namespace zembo
