/*
 * Answers the WebDAV methods, and PUT, on the served tree. handle picks the function for the
 * method, which returns either a reply decided at once or a transaction that takes the body first:
 * PutTransaction writes it to a hidden file, XmlBodyTransaction gathers it and then runs a stored
 * function on it. Changes to files pass checkConditions, the lock table's permits, or both, before
 * they begin. Moves, copies and deletions work on a name within the descriptor of its parent
 * folder, so that a link is treated as itself, and the dead properties and locks are brought in
 * line only after the files have changed.
 */
#include "sharing/WebDAVHandler.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/net/HttpDate.h"
#include "sharing/DeadPropertyStore.h"
#include "sharing/LockTable.h"
#include "sharing/ServedTree.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zembo {

namespace {

// Elements are recognised by this namespace and not by their prefix, since a client may bind any
// prefix to it.
const QString kDav = QStringLiteral("DAV:");

// Wraps a reply that needs no body, so that a refusal can be returned where a transaction is
// expected. The transactions below answer from finish instead.
std::unique_ptr<HttpTransaction> answer(HttpResponse r)
{
    auto t = std::make_unique<HttpTransaction>();
    t->early = std::move(r);
    return t;
}

// Reads the bytes as UTF-8, so bytes that are not valid UTF-8 come out as replacement characters.
// Names that must survive exactly go through href, whose percent-encoding is plain ASCII.
QByteArray xmlEscape(const QByteArray &s)
{
    return QString::fromUtf8(s).toHtmlEscaped().toUtf8();
}

// Escapes the angle brackets, the ampersand and the double quote, so the result fits both element
// text and an attribute in double quotes, such as the xmlns:z ones below.
QByteArray xmlEscape(const QString &s)
{
    return s.toHtmlEscaped().toUtf8();
}

HttpResponse xmlResponse(int status, const QByteArray &body)
{
    return HttpResponse::withBody(status, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n" + body,
                                  "application/xml; charset=utf-8");
}

// condition becomes an element name without any escaping, so it has to be a literal that is a
// valid XML name.
HttpResponse davError(int status, const char *condition)
{
    return xmlResponse(status, QByteArray("<D:error xmlns:D=\"DAV:\"><D:") + condition + "/></D:error>\n");
}

// The status line of a single property inside a multistatus body. A status without a case here
// turns into 500, so a new one needs its own case.
QByteArray statusLine(int status)
{
    switch (status) {
    case 200:
        return "HTTP/1.1 200 OK";
    case 403:
        return "HTTP/1.1 403 Forbidden";
    case 404:
        return "HTTP/1.1 404 Not Found";
    case 409:
        return "HTTP/1.1 409 Conflict";
    case 423:
        return "HTTP/1.1 423 Locked";
    case 424:
        return "HTTP/1.1 424 Failed Dependency";
    default:
        return "HTTP/1.1 500 Internal Server Error";
    }
}

// A body gathered whole (XML requests, bounded), then answered.
class XmlBodyTransaction : public HttpTransaction
{
public:
    // The answer may read a whole folder or write the property store: made on a worker.
    explicit XmlBodyTransaction(std::function<HttpResponse(const QByteArray &)> answer)
        : m_answer(std::move(answer))
    {
        lengthy = true;
    }
    // Refuses the piece that would take the body above the bound before storing it; a body of
    // exactly maxXmlBody bytes still passes. This is also what bounds a chunked body, whose length
    // no header announces. finish then answers 413 without calling the stored function.
    bool receive(const char *data, size_t size) override
    {
        if (m_body.size() + qint64(size) > WebDAVHandler::maxXmlBody) {
            m_tooLarge = true;
            return false;
        }
        m_body.append(data, qsizetype(size));
        return true;
    }
    HttpResponse finish() override
    {
        if (m_tooLarge)
            return HttpResponse::error(413, QStringLiteral("Request body too large"));
        return m_answer(m_body);
    }

private:
    // Runs only once the body is there, after the function that made the transaction has returned.
    // What it captures must therefore be a copy or outlive the transaction, as the tree does.
    std::function<HttpResponse(const QByteArray &)> m_answer;
    QByteArray m_body;
    bool m_tooLarge = false;
};

// A reader that refuses DOCTYPEs (no entity expansion).
bool startXml(QXmlStreamReader &xml, const QByteArray &body)
{
    xml.addData(body);
    xml.setNamespaceProcessing(true);
    return true;
}

// Searches the raw bytes, so the callers can refuse the body before a parser sees it. A match
// anywhere counts, even inside a comment or a CDATA section.
bool hasDoctype(const QByteArray &body)
{
    return body.contains("<!DOCTYPE") || body.contains("<!doctype") || body.contains("<!ENTITY");
}

// The element the reader is on, re-written whole with its namespace declarations.
QByteArray captureElement(QXmlStreamReader &xml)
{
    // Expects the reader on a start element. depth counts the elements still open: for <a><b/></a>
    // it runs 1, 2, 1, 0, and the loop stops with the reader on </a>. The caller thus does not
    // meet that end element and must not have put the element on its own stack. After a parse
    // error the text is incomplete, which is why the callers test hasError before they use it.
    QByteArray out;
    QXmlStreamWriter w(&out);
    int depth = 0;
    do {
        if (xml.isStartElement()) {
            w.writeStartElement(xml.namespaceUri().toString(), xml.name().toString());
            for (const QXmlStreamAttribute &a : xml.attributes())
                w.writeAttribute(a);
            ++depth;
        } else if (xml.isEndElement()) {
            w.writeEndElement();
            --depth;
        } else if (xml.isCharacters()) {
            // The writer escapes the text again, as the reader delivers it unescaped. Comments and
            // processing instructions match no branch and are left out.
            w.writeCharacters(xml.text().toString());
        }
        if (depth == 0)
            break;
        xml.readNext();
    } while (!xml.atEnd() && !xml.hasError());
    return out;
}

// Removes a folder's tree or a file at name in the folder of dirFd.
bool removeTreeAt(int dirFd, const QByteArray &name)
{
    // Returns true when nothing is left at name, so an entry already gone counts as removed;
    // callers may use it to clear a temporary name that was perhaps not created. A link is
    // unlinked itself, and what it leads to stays.
    struct stat st;
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(dirFd, name.constData(), 0) == 0;
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    // The names are gathered before anything is deleted, because it is unspecified whether readdir
    // still reports every entry of a folder that changes during the reading.
    QList<QByteArray> names;
    while (dirent *e = ::readdir(dir)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            names.append(n);
    }
    // The call stands before "&& ok" so that the remaining entries are still removed after one has
    // failed. The descriptor belongs to dir, so closedir has to wait until the recursion is over.
    for (const QByteArray &n : std::as_const(names))
        ok = removeTreeAt(::dirfd(dir), n) && ok;
    ::closedir(dir);
    return ok && ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0;
}

// Copies from the current offsets of both files to the end of in. Both descriptors remain with the
// caller.
bool copyFileContents(int in, int out)
{
    while (true) {
        // The null pointers make the kernel use and advance the files' own offsets, so each round,
        // and the fallback below, goes on where the last call stopped. A round copies at most 1
        // GiB, and 0 marks the end of the input.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0)
            return true;
        if (n > 0)
            continue;
        // These errors say that the kernel cannot copy between these two files in this way, for
        // instance across file systems. Then the contents go through a buffer; other errors end
        // the copy.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        char buf[65536];
        while (true) {
            const ssize_t r = ::read(in, buf, sizeof buf);
            if (r == 0)
                return true;
            if (r < 0)
                return false;
            // write may take less than it is given: of 65536 bytes read it may accept 40000, and
            // the next round passes the remaining 25536 from offset 40000.
            for (ssize_t off = 0; off < r;) {
                const ssize_t w = ::write(out, buf + off, size_t(r - off));
                if (w <= 0)
                    return false;
                off += w;
            }
        }
    }
}

// Copies name in srcDir to newName in dstDir (a folder with its contents when deep).
bool copyTreeAt(int srcDir, const QByteArray &name, int dstDir, const QByteArray &newName, bool deep)
{
    // Returns false at the first failure and leaves what was already copied in place, so the
    // caller has to remove newName. The caller also has to see to it that newName is free:
    // folders, links and files are all created without replacing an entry.
    struct stat st;
    if (::fstatat(srcDir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // A link is copied as its text and not followed. A relative link may therefore lead elsewhere
    // from its new folder.
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlinkat writes no terminating NUL, so one byte is kept back for it.
        const ssize_t n = ::readlinkat(srcDir, name.constData(), target, sizeof target - 1);
        if (n < 0)
            return false;
        target[n] = 0;
        return ::symlinkat(target, dstDir, newName.constData()) == 0;
    }
    if (S_ISREG(st.st_mode)) {
        const int in = ::openat(srcDir, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0)
            return false;
        // O_EXCL makes the open fail if the name is taken, a link included, so the copy does not
        // write into a file that exists. The process's umask still applies to the mode.
        const int out = ::openat(dstDir, newName.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
        if (out < 0) {
            ::close(in);
            return false;
        }
        const bool ok = copyFileContents(in, out);
        ::close(in);
        // close comes first so that it runs even after a failed copy. Its result counts, because
        // some file systems report a failed write only there.
        return ::close(out) == 0 && ok;
    }
    // Pipes, sockets and devices are not copied; one of them inside a folder makes the copy of the
    // whole tree fail.
    if (!S_ISDIR(st.st_mode))
        return false;
    if (::mkdirat(dstDir, newName.constData(), st.st_mode & 07777) != 0)
        return false;
    // A copy of depth 0 ends here: the folder itself is made, without its entries.
    if (!deep)
        return true;
    const int from = ::openat(srcDir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int to = ::openat(dstDir, newName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = from >= 0 && to >= 0;
    if (ok) {
        // The duplicate is for closedir to close; from has to stay open, since the recursion below
        // opens the entries relative to it.
        DIR *dir = ::fdopendir(::dup(from));
        // The listing is complete before the first entry is copied, so entries made by the copying
        // cannot turn up in it.
        QList<QByteArray> names;
        while (dir && ok) {
            dirent *e = ::readdir(dir);
            if (!e)
                break;
            const QByteArray n(e->d_name);
            if (n != "." && n != "..")
                names.append(n);
        }
        if (dir)
            ::closedir(dir);
        for (const QByteArray &n : std::as_const(names))
            ok = ok && copyTreeAt(from, n, to, n, true);
    }
    if (from >= 0)
        ::close(from);
    if (to >= 0)
        ::close(to);
    return ok;
}

// A hidden name for work in progress; with the target's name at its end (cut to fit a name's
// 255 bytes) when given, so that an upload under way can be told by its name.
QByteArray tempName(const char *kind, const QByteArray &target = {})
{
    // 64 bits take at most 13 digits in base 36, so an upload's name has at most 7 + 3 + 1 + 13 +
    // 1 + 200 = 225 bytes, below the 255 that a name may have.
    const QByteArray name =
        QByteArray(".zembo-") + kind + '-' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    return target.isEmpty() ? name : name + '-' + target.left(200);
}

// Puts the entry at tmp in place of name (both in dirFd); the old entry, if any, is
// removed after the exchange.
bool replaceWith(int dirFd, const QByteArray &tmp, const QByteArray &name, bool exists)
{
    // RENAME_NOREPLACE turns an entry that has appeared at name since the caller looked into a
    // failure, where a plain rename would overwrite it.
    if (!exists)
        return ::renameat2(dirFd, tmp.constData(), dirFd, name.constData(), RENAME_NOREPLACE) == 0;
    // The exchange is one step, so name leads to either the old or the new entry and is at no
    // moment missing; it also works on folders that are not empty. Afterwards tmp holds the old
    // entry. Its removal is not part of the result, as the new entry is already in place.
    if (::renameat2(dirFd, tmp.constData(), dirFd, name.constData(), RENAME_EXCHANGE) != 0)
        return false;
    removeTreeAt(dirFd, tmp);
    return true;
}

// The PUT body to a hidden file in the target's folder, put in place when complete.
class PutTransaction : public HttpTransaction
{
public:
    PutTransaction(ServedTree &tree, int parentFd, const QByteArray &name, int fd, const QByteArray &temp,
                   bool existed, std::optional<quint64> expected)
        : m_tree(tree), m_parentFd(parentFd), m_name(name), m_fd(fd), m_temp(temp), m_existed(existed),
          m_expected(expected)
    {
        // Adds the expected size to the shared progress. With an unknown length it adds 0, and the
        // upload then does not move the progress. The destructor takes the same amount out again.
        m_tree.transferStarted(expected.value_or(0));
    }
    // Cleans up after every outcome, including an upload that breaks off before finish. m_temp is
    // still set unless the file was put in place, so an incomplete one is unlinked. The unlink
    // needs m_parentFd, which is why that is closed after it.
    ~PutTransaction() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_temp.isEmpty())
            ::unlinkat(m_parentFd, m_temp.constData(), 0);
        ::close(m_parentFd);
        m_tree.transferEnded(m_expected.value_or(0), std::min(m_received, m_expected.value_or(0)));
    }
    bool receive(const char *data, size_t size) override
    {
        // Only bytes up to the expected length count as progress, which keeps the sum equal to
        // what the destructor subtracts. With 100 expected, 90 received and a piece of 20, the
        // progress advances by min(20, 100 - 90) = 10.
        m_received += size;
        if (m_expected)
            m_tree.transferAdvanced(
                std::min<quint64>(size, *m_expected - std::min(*m_expected, m_received - size)));
        // A write may take only part of the piece, so data and size move on by what was written.
        // An interrupted call is repeated.
        while (size && !m_error) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write that takes nothing and sets no error is treated as a full disk;
                // otherwise the loop would not end.
                m_error = n < 0 ? errno : ENOSPC;
                return false;
            }
            data += n;
            size -= size_t(n);
        }
        return !m_error;
    }
    // Runs in a fixed order: length check, close, mode, rename. The target's name is touched only
    // by the last step, so a failure before it leaves the old file as it was.
    HttpResponse finish() override
    {
        if (m_error)
            return failure(m_error);
        // A body shorter or longer than announced is not put in place. m_temp is still set, so the
        // destructor removes the file.
        if (m_expected && m_received != *m_expected) {
            ZLOG("WebServer: received body length (%llu) does not match expected content length (%llu)",
                 static_cast<unsigned long long>(m_received), static_cast<unsigned long long>(*m_expected));
            return HttpResponse::empty(500);
        }
        // A write error may show up only at close, so it is checked before the rename. m_fd
        // becomes -1 in either case, because a second close in the destructor could hit a
        // descriptor that another thread has just been given.
        if (::close(m_fd) != 0) {
            m_fd = -1;
            return failure(errno);
        }
        m_fd = -1;
        bool exists = m_existed;
        if (exists) {
            // The new file keeps the old one's mode.
            struct stat old;
            if (::fstatat(m_parentFd, m_name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0)
                ::fchmodat(m_parentFd, m_temp.constData(), old.st_mode & 07777, 0);
            else
                exists = false;
        }
        // A plain rename replaces the old file in one step, and a reader that has it open keeps
        // its contents. For a new file RENAME_NOREPLACE applies, so a file created by someone else
        // during the upload is not overwritten; the upload then fails.
        if (::renameat2(m_parentFd, m_temp.constData(), m_parentFd, m_name.constData(),
                        exists ? 0 : RENAME_NOREPLACE) != 0)
            return failure(errno);
        // From here the temporary name no longer exists, and the empty value tells the destructor
        // to unlink nothing.
        m_temp.clear();
        ZLOG("WebServer: File %s uploaded",
             ServedTree::escapeControls(QString::fromUtf8(m_name)).toUtf8().constData());
        return HttpResponse::empty(exists ? 204 : 201);
    }

private:
    static HttpResponse failure(int error)
    {
        // No space left and an exceeded quota both become 507, which tells the client that the
        // storage is the reason.
        ZLOG("WebServer: upload failed: %s", strerror(error));
        return HttpResponse::empty(error == ENOSPC || error == EDQUOT ? 507 : 500);
    }

    ServedTree &m_tree;
    // Owned by the transaction, as m_fd is: the destructor closes both.
    int m_parentFd;
    QByteArray m_name;
    int m_fd;
    // The hidden file's name in the folder of m_parentFd; empty once the file has its final name.
    QByteArray m_temp;
    bool m_existed;
    std::optional<quint64> m_expected;
    // All body bytes received, including those beyond the expected length, so that finish notices
    // a body that is too long.
    quint64 m_received = 0;
    int m_error = 0;
};

// Drops the fraction of a second, which an HTTP date cannot carry. The modification time sent in a
// reply and the one compared in checkConditions thus agree.
QDateTime mtimeOf(const struct stat &st)
{
    return QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
}

// The birth time where the file system keeps one; none otherwise.
std::optional<QDateTime> birthTimeOf(const ServedPath &path, int rootFd)
{
    const int fd = path.open(rootFd, O_PATH);
    if (fd < 0)
        return std::nullopt;
    struct statx stx = {};
    // statx succeeds even where no birth time is kept; only the bit in stx_mask tells whether
    // stx_btime was filled in.
    const bool known = ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) == 0 &&
                       (stx.stx_mask & STATX_BTIME);
    ::close(fd);
    if (!known)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(stx.stx_btime.tv_sec);
}

} // namespace

// The methods that handle may be called with. Its last branch sends whatever it has not matched to
// handleUnlock, so a method added here needs a branch there.
bool WebDAVHandler::handles(const QByteArray &m)
{
    static const QList<QByteArray> methods{"PUT",  "OPTIONS", "PROPFIND", "PROPPATCH", "COPY",
                                           "MOVE", "DELETE",  "MKCOL",    "LOCK",      "UNLOCK"};
    return methods.contains(m);
}

WebDAVHandler::WebDAVHandler(ServedTree &tree) : m_tree(tree) {}

// The lock tokens a client shows that it knows by naming them in the If header. They are taken
// from all lists, whichever resource a list is tagged with. In (<t1> ["e1"]) (Not <t2>) only t1
// counts, since a negated token is not claimed. A header that cannot be parsed yields none.
QList<QByteArray> WebDAVHandler::submittedTokens(const HttpRequest &request) const
{
    QList<QByteArray> tokens;
    QList<IfList> lists;
    if (request.hasHeader("If") && HttpConditions::parseIf(request.header("If"), &lists))
        for (const IfList &l : std::as_const(lists))
            for (const IfCondition &c : l.conditions)
                if (c.isToken && !c.negated)
                    tokens.append(c.value);
    return tokens;
}

// Returns the refusal, or none when the request may go on. The headers are tested first and the
// locks last, so a 423 means that all the other conditions held; handleLock builds on this order.
// wholeTree is for requests that affect everything below path, such as a move or a deletion.
std::optional<HttpResponse> WebDAVHandler::checkConditions(const HttpRequest &request, const ServedPath &path,
                                                           bool wholeTree)
{
    struct stat st;
    const bool exists = path.stat(m_tree.rootFd(), &st);
    const QByteArray tag = exists ? ServedTree::entityTag(st) : QByteArray();
    const QByteArray ifMatch = request.header("If-Match");
    // If-Match needs one matching tag, and "*" matches whatever exists. For a missing resource
    // nothing matches, so the request is refused with 412.
    if (!ifMatch.isNull()) {
        bool ok = false;
        for (QByteArray t : ifMatch.split(',')) {
            t = t.trimmed();
            ok = ok || (exists && (t == "*" || t == tag));
        }
        if (!ok)
            return HttpResponse::empty(412);
    }
    const QByteArray ifNoneMatch = request.header("If-None-Match");
    if (!ifNoneMatch.isNull()) {
        for (QByteArray t : ifNoneMatch.split(',')) {
            t = t.trimmed();
            // The reverse of If-Match: a match refuses. With "*" a client can thus say that it
            // only wants to create, and an existing file gives 412.
            if (exists && (t == "*" || t == tag))
                return HttpResponse::empty(412);
        }
    }
    if (request.hasHeader("If-Unmodified-Since") && exists) {
        const QDateTime since =
            HttpDate::fromHttpDate(QString::fromLatin1(request.header("If-Unmodified-Since")));
        // The comparison is in whole seconds: a file changed at 12:00:00.7 is not later than a
        // header of 12:00:00, which is the time the client was told. A date that cannot be parsed
        // is ignored.
        if (since.isValid() && mtimeOf(st) > since)
            return HttpResponse::empty(412);
    }
    if (request.hasHeader("If")) {
        QList<IfList> lists;
        if (!HttpConditions::parseIf(request.header("If"), &lists))
            return HttpResponse::empty(400);
        // One list that holds is enough, and within a list every condition has to hold.
        bool any = false;
        for (const IfList &l : std::as_const(lists)) {
            ServedPath resource = path;
            // A tagged list speaks of another resource than the request's, so its tag and locks
            // are looked up there. If the tag gives no valid path the list is passed over and
            // cannot satisfy the header.
            if (!l.resource.isEmpty()) {
                const auto p = ServedPath::fromTarget(
                    QUrl(QString::fromUtf8(l.resource)).path(QUrl::FullyEncoded).toUtf8());
                if (!p)
                    continue;
                resource = *p;
            }
            struct stat rst;
            const bool rexists = resource.stat(m_tree.rootFd(), &rst);
            const QByteArray rtag = rexists ? ServedTree::entityTag(rst) : QByteArray();
            const QList<LockTable::Lock> locks = m_tree.locks().covering(resource);
            bool all = true;
            for (const IfCondition &c : l.conditions) {
                bool holds;
                // A token holds when one of the locks covering the resource has it. An entity tag
                // holds only when the resource exists and its current tag is the same, character
                // for character.
                if (c.isToken)
                    holds = std::any_of(locks.begin(), locks.end(),
                                        [&c](const LockTable::Lock &k) { return k.token == c.value; });
                else
                    holds = rexists && c.value == rtag;
                // Not turns the result around: a negated condition counts as met when holds is
                // false, so the two values have to differ.
                all = all && (holds != c.negated);
            }
            any = any || all;
        }
        if (!any)
            return HttpResponse::empty(412);
    }
    // A condition that holds does not replace the lock check: the tokens from the If header are
    // passed to the table, which decides whether they suffice for this path.
    if (!m_tree.locks().permits(path, submittedTokens(request), wholeTree))
        return davError(423, "lock-token-submitted");
    return std::nullopt;
}

// Writes one activelock for each lock covering path, and an empty element when there is none. It
// uses the prefix D without declaring it, so the surrounding element has to do that.
QByteArray WebDAVHandler::lockDiscovery(const ServedPath &path)
{
    QByteArray out = "<D:lockdiscovery>";
    for (const LockTable::Lock &l : m_tree.locks().covering(path)) {
        out += "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope>";
        out += l.exclusive ? "<D:exclusive/>" : "<D:shared/>";
        out += "</D:lockscope><D:depth>";
        out += l.infinite ? "infinity" : "0";
        out += "</D:depth>";
        // Inserted without escaping, because handleLock stores the owner as a whole element
        // written by captureElement. Escaping would turn its markup into text.
        if (!l.owner.isEmpty())
            out += l.owner;
        out += "<D:timeout>Second-" + QByteArray::number(l.timeoutSeconds) + "</D:timeout>";
        out += "<D:locktoken><D:href>" + xmlEscape(l.token) + "</D:href></D:locktoken>";
        // The root is the path the lock was taken on, which can differ from the path asked about.
        out +=
            "<D:lockroot><D:href>" + xmlEscape(l.path.href(false)) + "</D:href></D:lockroot></D:activelock>";
    }
    return out + "</D:lockdiscovery>";
}

// Builds the response element of one resource. An empty result means that the resource gets none,
// either for its type or because it can no longer be opened. An empty requested list stands for
// all properties, and with namesOnly the elements carry no values. Each name ends up in found or
// missing, which become the 200 and the 404 part.
QByteArray WebDAVHandler::propertiesResponse(const ServedPath &path, int rootFd,
                                             const QList<QPair<QString, QString>> &requested, bool namesOnly)
{
    // Only folders and regular files are answered: a link (its own entry, not what it leads
    // to), a device, a pipe or a socket gets no response.
    struct stat st;
    {
        // O_NOFOLLOW together with O_PATH opens a link itself, so that its type shows in the
        // status and it can be told from its target.
        const int fd = path.open(rootFd, O_PATH | O_NOFOLLOW);
        if (fd < 0)
            return {};
        const bool ok = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (!ok) {
            ZLOG("Web Server: File type could not be determined");
            return {};
        }
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        ZLOG("WebServer: davPropertiesForPath - is not a file or directory (%o): %s",
             unsigned(st.st_mode & S_IFMT),
             ServedTree::escapeControls(QString::fromUtf8(path.display())).toUtf8().constData());
        return {};
    }
    const bool folder = S_ISDIR(st.st_mode);
    QList<QPair<QString, QString>> names = requested;
    // "source" is answered when asked for; it is not among the properties of allprop.
    static const QStringList live{"creationdate",     "displayname",    "getcontentlanguage",
                                  "getcontentlength", "getcontenttype", "getetag",
                                  "getlastmodified",  "resourcetype",   "supportedlock",
                                  "lockdiscovery",    "source"};
    const QList<DeadPropertyStore::Property> dead = m_tree.properties().properties(path);
    const bool all = names.isEmpty();
    // The creation date is the birth time; a file system without one has no creation date.
    std::optional<std::optional<QDateTime>> born;
    // Looks the birth time up at most once, and only if it is needed. The outer optional says
    // whether the lookup was made and the inner one whether there is a time, so a missing time is
    // not looked up again.
    const auto birth = [&]() -> const std::optional<QDateTime> & {
        if (!born)
            born = birthTimeOf(path, rootFd);
        return *born;
    };
    if (all) {
        // With all properties wanted, those this resource lacks are not added, so they do not show
        // up as missing. Asked for by name, the same two go into the 404 part below.
        for (const QString &n : live)
            if (n != QLatin1String("source") && !(folder && n == QLatin1String("getcontentlength")) &&
                !(n == QLatin1String("creationdate") && !birth()))
                names.append({kDav, n});
        for (const auto &d : dead)
            names.append({d.ns, d.name});
    }
    QByteArray found, missing;
    // The names of the properties not answered, for the response's description.
    QByteArrayList missingNames;
    for (const auto &[ns, name] : std::as_const(names)) {
        if (ns == kDav && live.contains(name)) {
            if ((name == QLatin1String("getcontentlength") && folder) ||
                (name == QLatin1String("creationdate") && !birth())) {
                missing += "<D:" + name.toUtf8() + "/>";
                missingNames.append(name.toUtf8());
                continue;
            }
            // Comes before the values are computed, so a request for names alone costs no lock
            // lookup or date formatting.
            if (namesOnly) {
                found += "<D:" + name.toUtf8() + "/>";
                continue;
            }
            QByteArray v;
            if (name == QLatin1String("creationdate")) {
                v = HttpDate::toRfc3339(*birth()).toUtf8();
            } else if (name == QLatin1String("displayname")) {
                v = xmlEscape(path.name());
            } else if (name == QLatin1String("getcontentlanguage")) {
                v = "en";
            } else if (name == QLatin1String("getcontentlength")) {
                v = QByteArray::number(qint64(st.st_size));
            } else if (name == QLatin1String("getcontenttype")) {
                v = folder ? QByteArray("text/directory")
                           : xmlEscape(ServedTree::contentTypeFor(path.name()));
            } else if (name == QLatin1String("getetag")) {
                v = xmlEscape(ServedTree::entityTag(st));
            } else if (name == QLatin1String("getlastmodified")) {
                v = HttpDate::toHttpDate(mtimeOf(st)).toUtf8();
            } else if (name == QLatin1String("resourcetype")) {
                v = folder ? "<D:collection/>" : "";
            } else if (name == QLatin1String("supportedlock")) {
                v = "<D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></"
                    "D:locktype>"
                    "</D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/>"
                    "</D:locktype></D:lockentry>";
            } else if (name == QLatin1String("lockdiscovery")) {
                // lockDiscovery writes its own enclosing element, so its result is added whole and
                // skips the wrapping below.
                found += lockDiscovery(path);
                continue;
            } else if (name == QLatin1String("source")) {
                found += "<D:source/>";
                continue;
            }
            found += "<D:" + name.toUtf8() + ">" + v + "</D:" + name.toUtf8() + ">";
            continue;
        }
        const auto it = std::find_if(dead.begin(), dead.end(),
                                     [&ns = ns, &name = name](const DeadPropertyStore::Property &p) {
                                         return p.ns == ns && p.name == name;
                                     });
        // The element without a value, for a missing property or a list of names. D is declared on
        // the multistatus element; another namespace is declared on the spot with the prefix z,
        // and a name without one gets xmlns="" so that it stays outside any namespace.
        const QByteArray empty = ns.isEmpty() ? "<" + name.toUtf8() + " xmlns=\"\"/>"
                                 : ns == kDav
                                     ? "<D:" + name.toUtf8() + "/>"
                                     : "<z:" + name.toUtf8() + " xmlns:z=\"" + xmlEscape(ns) + "\"/>";
        if (it == dead.end()) {
            missing += empty;
            missingNames.append(name.toUtf8());
        } else
            found += namesOnly ? empty : it->xml;
    }
    QByteArray out = "<D:response><D:href>" + xmlEscape(path.href(folder)) + "</D:href>";
    // Written so that at least one propstat appears: with nothing found and nothing missing, the
    // response still has a 200 part.
    if (!found.isEmpty() || missing.isEmpty())
        out += "<D:propstat><D:prop>" + found + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>";
    if (!missing.isEmpty())
        out += "<D:propstat><D:prop>" + missing +
               "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status><D:responsedescription> The properties " +
               xmlEscape(missingNames.join(", ")) +
               " are not supported.\r\n</D:responsedescription></D:propstat>";
    return out + "</D:response>\n";
}

// Picks the function for the method. What comes back may already hold the reply or may still wait
// for the body. The method must be one that handles accepts.
std::unique_ptr<HttpTransaction> WebDAVHandler::handle(const HttpRequest &request)
{
    const QByteArray &m = request.method;
    // Answered before the target is parsed, so that it also works for "OPTIONS *", which is not a
    // path and would give 404.
    if (m == "OPTIONS") {
        HttpResponse r = HttpResponse::empty(200);
        r.setHeader("DAV", "1, 2");
        r.setHeader("MS-Author-Via", "DAV");
        r.setHeader(
            "Allow",
            "GET, HEAD, OPTIONS, PROPFIND, PROPPATCH, MKCOL, POST, DELETE, PUT, COPY, MOVE, LOCK, UNLOCK");
        return answer(r);
    }
    const auto path = ServedPath::fromTarget(request.target);
    if (!path)
        return answer(HttpResponse::error(404, localizedString("Not found")));
    // Names beginning with "._" are the companion files in which macOS keeps extra attributes.
    // Storing, copying, moving or deleting one is answered as a success without touching the disk.
    // For a copy or move the source's name decides.
    const bool appleDouble = path->name().startsWith("._");
    if (m == "PUT")
        return appleDouble ? answer(HttpResponse::empty(200)) : handlePut(request, *path);
    if (m == "PROPFIND")
        return handlePropFind(request, *path);
    if (m == "PROPPATCH")
        return handlePropPatch(request, *path);
    if (m == "COPY" || m == "MOVE")
        return appleDouble ? answer(HttpResponse::empty(201)) : handleCopyOrMove(request, *path);
    if (m == "DELETE")
        return appleDouble ? answer(HttpResponse::empty(200)) : handleDelete(request, *path);
    if (m == "MKCOL")
        return handleMkcol(request, *path);
    if (m == "LOCK")
        return handleLock(request, *path);
    return handleUnlock(request, *path);
}

// Makes all the checks that need no body, then creates the hidden file and hands it to a
// PutTransaction. A client that waits for the answer before sending can so be refused without
// transferring the contents.
std::unique_ptr<HttpTransaction> WebDAVHandler::handlePut(const HttpRequest &request, const ServedPath &path)
{
    const QString shown = QString::fromUtf8(path.display());
    m_tree.report("Upload of file %1 requested\n", path.display());
    if (path.isRoot())
        return answer(HttpResponse::empty(405));
    std::optional<quint64> expected = request.contentLength();
    // A chunked body has no Content-Length, but a client may announce its size in this header. The
    // value then serves the free-space check, the progress and the length check in finish. One
    // that is not a number is ignored.
    if (request.isChunked() && request.hasHeader("X-Expected-Entity-Length")) {
        bool ok = false;
        const quint64 n = request.header("X-Expected-Entity-Length").trimmed().toULongLong(&ok);
        if (ok)
            expected = n;
    }
    if (!expected && !request.isChunked())
        return answer(HttpResponse::empty(411));
    const int parentFd = path.openParent(m_tree.rootFd());
    if (parentFd < 0) {
        ZLOG("WebServer: parent path does not exist.");
        return answer(HttpResponse::empty(409));
    }
    struct stat st;
    const bool exists = ::fstatat(parentFd, path.name().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // From here parentFd is open, so each refusal has to go through this function, which closes
    // it. On success the transaction takes it over.
    const auto refuse = [parentFd](HttpResponse r) {
        ::close(parentFd);
        return answer(std::move(r));
    };
    if (exists && S_ISDIR(st.st_mode))
        return refuse(HttpResponse::empty(405));
    if (auto failed = checkConditions(request, path, false))
        return refuse(*failed);
    if (exists && request.header("Overwrite").trimmed() == "F") {
        ZLOG("WebServer: destination path exists already.");
        return refuse(HttpResponse::empty(412));
    }
    struct statvfs fs;
    // f_bavail counts the blocks that are free to ordinary users: 1000 of them at 4096 bytes hold
    // 4096000 bytes, and a larger body gets 507. The size of a file being replaced does not count
    // as free, because old and new exist side by side until the rename.
    if (expected && ::fstatvfs(parentFd, &fs) == 0 && *expected > quint64(fs.f_bavail) * quint64(fs.f_frsize))
        return refuse(HttpResponse::empty(507));
    // A new file: the folder's permissions without the execute bits.
    struct stat parent;
    // A folder with 0755 gives 0644, and one with 0775 gives 0664. The mode is set once more with
    // fchmod after the creation, since the umask takes bits away from the mode passed to openat.
    mode_t mode = 0644;
    if (::fstatat(parentFd, ".", &parent, 0) == 0)
        mode = parent.st_mode & 0666;
    QByteArray temp;
    int fd = -1;
    // Only a name that is already taken is worth another try with a new random part; any other
    // error would come again.
    for (int tries = 0; tries < 16 && fd < 0; ++tries) {
        temp = tempName("put", path.name());
        fd = ::openat(parentFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        ZLOG("WebServer: unable to open file %s", shown.toUtf8().constData());
        return refuse(HttpResponse::empty(errno == EACCES ? 403 : 500));
    }
    ::fchmod(fd, mode);
    // Passes on the ownership of parentFd, fd and the temporary file; from here the transaction's
    // destructor cleans up.
    return std::make_unique<PutTransaction>(m_tree, parentFd, path.name(), fd, temp, exists, expected);
}

// Answers in two stages: the stored function parses the body and lists the folder, then the
// producer writes one response after the other while the reply is being sent. Errors found in the
// first stage can still have their own status; once the 207 is out, a resource that fails is
// simply left out.
std::unique_ptr<HttpTransaction> WebDAVHandler::handlePropFind(const HttpRequest &request,
                                                               const ServedPath &path)
{
    const QByteArray depth = request.header("Depth").trimmed();
    if (depth.isNull()) {
        const QString message = localizedString("Depth not set for %1.\n")
                                    .arg(ServedTree::escapeControls(QString::fromUtf8(path.display())));
        ZLOG("WebServer: Error: %s.", qPrintable(message.trimmed()));
        return answer(HttpResponse::error(400, message));
    }
    // Infinite depth is refused with the condition WebDAV has for it, so one request lists no more
    // than one folder.
    if (depth != "0" && depth != "1")
        return answer(davError(403, "propfind-finite-depth"));
    // A length announced as too large is refused before the body is sent. Without an announced
    // length the limit in XmlBodyTransaction applies.
    if (request.contentLength() && *request.contentLength() > quint64(maxXmlBody))
        return answer(HttpResponse::error(413, QStringLiteral("Request body too large")));
    struct stat st;
    // A lack of descriptors or memory must not look like a missing resource, which a client could
    // take for a deletion; hence 503 instead of 404.
    if (!path.stat(m_tree.rootFd(), &st))
        return answer(ServedTree::outOfResources(errno) ? ServedTree::unreadableResponse(errno)
                                                        : HttpResponse::empty(404));
    // The function below runs after this call has returned, so it takes the tree's address and
    // copies of the rest, and no reference to the handler.
    ServedTree *tree = &m_tree;
    const ServedPath target = path;
    return std::make_unique<XmlBodyTransaction>([tree, target,
                                                 depth](const QByteArray &body) -> HttpResponse {
        QList<QPair<QString, QString>> names;
        bool namesOnly = false;
        // An empty body is valid and asks for all properties: names stays empty, which
        // propertiesResponse reads that way. A body with allprop comes to the same result.
        if (!body.trimmed().isEmpty()) {
            if (hasDoctype(body))
                return HttpResponse::error(400, QStringLiteral("XML parsing of properties failed (DOCTYPE)"));
            QXmlStreamReader xml;
            startXml(xml, body);
            QStringList stack;
            bool sawPropfind = false;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement()) {
                    const bool dav = xml.namespaceUri() == kDav;
                    const QString local = xml.name().toString();
                    if (stack.isEmpty() && dav && local == QLatin1String("propfind"))
                        sawPropfind = true;
                    if (stack.size() == 1 && dav && local == QLatin1String("propname"))
                        namesOnly = true;
                    // stack holds the elements open above the current one. For
                    // <propfind><prop><getetag/> it is propfind, prop when getetag starts, so the
                    // size is 2 and the name is recorded. Elements nested deeper see a size of 3
                    // or more and are ignored.
                    if (stack.size() == 2 && stack.last() == QLatin1String("DAV:|prop"))
                        names.append({xml.namespaceUri().toString(), local});
                    stack.append(xml.namespaceUri().toString() + QLatin1Char('|') + local);
                } else if (xml.isEndElement()) {
                    stack.removeLast();
                }
            }
            if (xml.hasError() || !sawPropfind)
                return HttpResponse::error(
                    400, QStringLiteral("XML parsing of properties failed (%1)")
                             .arg(xml.hasError() ? xml.errorString() : QStringLiteral("no propfind")));
        }
        QList<ServedPath> paths{target};
        // The entries of a folder, not of a link to one (which is not answered at all). A
        // folder whose entries cannot be read is not answered as empty: a client keeping a
        // copy would remove its files.
        struct stat s;
        const int own = target.open(tree->rootFd(), O_PATH | O_NOFOLLOW);
        if (own < 0 && ServedTree::outOfResources(errno))
            return ServedTree::unreadableResponse(errno);
        const bool folder = own >= 0 && ::fstat(own, &s) == 0 && S_ISDIR(s.st_mode);
        if (own >= 0)
            ::close(own);
        if (depth == "1" && folder) {
            // The descriptor above was opened with O_PATH and cannot be read from, so the folder
            // is opened again for the listing.
            const int fd = target.open(tree->rootFd(), O_RDONLY | O_DIRECTORY);
            const std::optional<QList<QByteArray>> names =
                fd >= 0 ? ServedTree::directoryIndexAt(fd) : std::nullopt;
            // Taken before close can change it. It comes from the failed open or from
            // directoryIndexAt, which leaves its reason in errno.
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            if (!names)
                return ServedTree::unreadableResponse(error);
            for (const QByteArray &n : *names)
                paths.append(target.child(n));
        }
        // The responses are made as the stream is sent: one resource at a time.
        struct State
        {
            QList<ServedPath> paths;
            int next = 0;
            // The bytes already made but not yet sent. State is shared with the producer, because
            // it has to last beyond this function until the reply is complete.
            QByteArray pending;
            bool ended = false;
        };
        auto state = std::make_shared<State>();
        state->paths = paths;
        state->pending = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<D:multistatus xmlns:D=\"DAV:\">\n";
        HttpResponse r;
        r.status = 207;
        r.setHeader("Content-Type", "application/xml; charset=utf-8");
        r.producer = std::make_shared<HttpResponse::Producer>(
            [tree, state, names, namesOnly](char *buf, size_t max) -> qint64 {
                // Goes on past resources with an empty response. Returning 0 for one of them would
                // look like the end, as 0 is what the producer returns after the closing tag.
                while (state->pending.isEmpty() && !state->ended) {
                    if (state->next < state->paths.size()) {
                        // Made afresh from the tree, so that the stream does not depend on the
                        // handler that took the request.
                        WebDAVHandler handler(*tree);
                        state->pending = handler.propertiesResponse(state->paths[state->next++],
                                                                    tree->rootFd(), names, namesOnly);
                    } else {
                        state->pending = "</D:multistatus>\n";
                        state->ended = true;
                    }
                }
                // A response may be larger than the buffer: of 5000 pending bytes and room for
                // 4096, the first call sends 4096 and the next the remaining 904.
                const qint64 n = std::min<qint64>(qint64(max), state->pending.size());
                memcpy(buf, state->pending.constData(), size_t(n));
                state->pending.remove(0, n);
                return n;
            });
        return r;
    });
}

// Sets and removes dead properties. The resource and the conditions are checked before the body is
// taken, and the changes are collected in document order before any is applied, so a body that
// fails to parse changes nothing.
std::unique_ptr<HttpTransaction> WebDAVHandler::handlePropPatch(const HttpRequest &request,
                                                                const ServedPath &path)
{
    struct stat st;
    if (!path.stat(m_tree.rootFd(), &st))
        return answer(HttpResponse::empty(404));
    if (auto failed = checkConditions(request, path, false))
        return answer(*failed);
    ServedTree *tree = &m_tree;
    const ServedPath target = path;
    return std::make_unique<XmlBodyTransaction>([tree, target, st](const QByteArray &body) -> HttpResponse {
        if (hasDoctype(body))
            return HttpResponse::error(400, QStringLiteral("DOCTYPE refused"));
        QXmlStreamReader xml;
        startXml(xml, body);
        QList<DeadPropertyStore::Property> changes;
        QList<QPair<QString, QString>> forbidden;
        QStringList stack;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                // For <propertyupdate><set><prop><color> the stack is propertyupdate, set, prop
                // when color starts. Entry 2 then marks a property, and entry 1 tells whether it
                // is to be set or removed.
                if (stack.size() == 3 && stack[2] == QLatin1String("DAV:|prop")) {
                    DeadPropertyStore::Property p;
                    p.ns = xml.namespaceUri().toString();
                    p.name = xml.name().toString();
                    const bool setting = stack[1] == QLatin1String("DAV:|set");
                    // Properties in the DAV: namespace cannot be changed by a client. They still
                    // go into changes, so that the reply names them too.
                    if (p.ns == kDav)
                        forbidden.append({p.ns, p.name});
                    // Either call leaves the reader on the property's end element. The stack was
                    // not extended for it, so the loop continues without a push and the next
                    // property is again seen at size 3.
                    if (setting)
                        p.xml = captureElement(xml);
                    else
                        xml.skipCurrentElement();
                    p.remove = !setting;
                    changes.append(p);
                    continue;
                }
                stack.append(xml.namespaceUri().toString() + QLatin1Char('|') + xml.name().toString());
            } else if (xml.isEndElement()) {
                if (!stack.isEmpty())
                    stack.removeLast();
            }
        }
        if (xml.hasError() || changes.isEmpty())
            return HttpResponse::error(400, QStringLiteral("XML parsing of properties failed"));
        // A single forbidden property keeps the store from being called at all, so none of the
        // changes takes effect.
        const bool ok = forbidden.isEmpty() && tree->properties().apply(target, changes);
        QByteArray out = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>" +
                         xmlEscape(target.href(S_ISDIR(st.st_mode))) + "</D:href>";
        for (const auto &p : std::as_const(changes)) {
            const bool isForbidden = forbidden.contains({p.ns, p.name});
            // If a client sets DAV:getetag together with its own color, getetag gets 403 and color
            // 424, for it failed only because of the other. With nothing forbidden and a store
            // that failed, each property gets 500.
            const int status = ok ? 200 : (isForbidden ? 403 : (forbidden.isEmpty() ? 500 : 424));
            const QByteArray element =
                p.ns.isEmpty() ? "<" + p.name.toUtf8() + " xmlns=\"\"/>"
                               : "<z:" + p.name.toUtf8() + " xmlns:z=\"" + xmlEscape(p.ns) + "\"/>";
            out += "<D:propstat><D:prop>" + element + "</D:prop><D:status>" + statusLine(status) +
                   "</D:status></D:propstat>";
        }
        out += "</D:response></D:multistatus>\n";
        return xmlResponse(207, out);
    });
}

// Both methods share the checks and part in how the entry reaches its new place: a move renames, a
// copy builds the new entry under a hidden name first. The refusals that need only the headers
// come before any descriptor is opened.
std::unique_ptr<HttpTransaction> WebDAVHandler::handleCopyOrMove(const HttpRequest &request,
                                                                 const ServedPath &path)
{
    const bool move = request.method == "MOVE";
    const QString shown = QString::fromUtf8(path.display());
    const QByteArray destination = request.header("Destination");
    if (destination.isNull())
        return answer(HttpResponse::error(400, localizedString("Destination not set for %1.\n").arg(shown)));
    const QByteArray host = request.header("Host");
    if (host.isNull())
        return answer(HttpResponse::empty(400));
    const QUrl url(QString::fromUtf8(destination));
    if (!url.isValid())
        return answer(HttpResponse::empty(400));
    if (!url.isRelative()) {
        const QByteArray destHost =
            (url.host() + (url.port() >= 0 ? QStringLiteral(":%1").arg(url.port()) : QString()))
                .toUtf8()
                .toLower();
        if (destHost != host.trimmed().toLower())
            return answer(HttpResponse::empty(502));
    }
    // The path is taken still encoded because fromTarget decodes it. Decoding twice would turn
    // "%2520" into a space, and a "%3F" in a name would be cut off as a query.
    const auto target = ServedPath::fromTarget(url.path(QUrl::FullyEncoded).toUtf8());
    if (!target)
        return answer(HttpResponse::empty(403));
    m_tree.report(move ? "Moving of file %1 requested\n" : "Copying of file %1 requested\n", path.display());
    const QByteArray depthValue = request.header("Depth").trimmed().toLower();
    bool deep = true;
    // A copy may have depth 0, which leaves out a folder's entries. A move takes the whole tree,
    // so only infinity or no header is accepted for it.
    if (!depthValue.isNull() && depthValue != "infinity") {
        if (move || depthValue != "0")
            return answer(HttpResponse::empty(400));
        deep = false;
    }
    if (path.isRoot() || target->isRoot())
        return answer(HttpResponse::empty(403));
    if (*target == path) {
        ZLOG("WebServer: source and destination path are identical");
        return answer(HttpResponse::empty(403));
    }
    // A folder cannot be placed inside itself: copying /a to /a/b would add to the tree that is
    // being read.
    if (target->isWithin(path))
        return answer(HttpResponse::empty(403));
    struct stat st;
    if (!path.stat(m_tree.rootFd(), &st)) {
        // The source itself may be a link: then it is copied as a link.
        const int p = path.openParent(m_tree.rootFd());
        const bool present = p >= 0 && ::fstatat(p, path.name().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (p >= 0)
            ::close(p);
        if (!present)
            return answer(HttpResponse::empty(404));
    }
    // Overwriting only when asked for ("T"): our own store and litmus send the header.
    const bool overwrite = request.header("Overwrite").trimmed() == "T";
    const int srcParent = path.openParent(m_tree.rootFd());
    const int dstParent = target->openParent(m_tree.rootFd());
    // Closes whichever of the two descriptors was opened. Every return from here on has to go
    // through it.
    const auto done = [&](HttpResponse r) {
        if (srcParent >= 0)
            ::close(srcParent);
        if (dstParent >= 0)
            ::close(dstParent);
        return answer(std::move(r));
    };
    if (srcParent < 0)
        return done(HttpResponse::empty(404));
    if (dstParent < 0) {
        ZLOG("WebServer: parent path does not exist.");
        return done(HttpResponse::empty(409));
    }
    struct stat tst;
    // Looks at the entry itself, so a link that leads nowhere also counts as an existing target
    // and needs the overwrite header.
    const bool targetExists =
        ::fstatat(dstParent, target->name().constData(), &tst, AT_SYMLINK_NOFOLLOW) == 0;
    if (targetExists && !overwrite) {
        ZLOG("WebServer: destination path exists already.");
        return done(HttpResponse::empty(412));
    }
    // A move also takes the source away, so the conditions and the locks of the whole source tree
    // are checked. The target's locks are checked next for both methods.
    if (move) {
        if (auto failed = checkConditions(request, path, true))
            return done(*failed);
    }
    if (!m_tree.locks().permits(*target, submittedTokens(request), true))
        return done(davError(423, "lock-token-submitted"));
    const QByteArray name = path.name(), newName = target->name();
    bool ok = false;
    if (move) {
        // Moving /a onto an existing /b: the exchange puts the moved entry at /b and the old one
        // at /a, where removeTreeAt deletes it. In this way /b is at no moment missing, and a
        // target folder need not be empty.
        if (targetExists)
            ok = ::renameat2(srcParent, name.constData(), dstParent, newName.constData(), RENAME_EXCHANGE) ==
                     0 &&
                 removeTreeAt(srcParent, name);
        else
            ok = ::renameat2(srcParent, name.constData(), dstParent, newName.constData(), RENAME_NOREPLACE) ==
                 0;
        // A rename cannot cross file systems, which happens when another one is mounted below the
        // root. The entry is then copied and the source deleted.
        if (!ok && errno == EXDEV) {
            const QByteArray temp = tempName("move");
            // The order protects the source: it is removed only after the complete copy stands
            // under its new name. Until then a failure costs no more than the temporary copy.
            ok = copyTreeAt(srcParent, name, dstParent, temp, true) &&
                 replaceWith(dstParent, temp, newName, targetExists) && removeTreeAt(srcParent, name);
            if (!ok)
                removeTreeAt(dstParent, temp);
        }
        if (ok) {
            // Dead properties go with the resource, while the locks on the source are dropped: in
            // WebDAV a lock does not move with what it was taken on.
            m_tree.properties().moveTree(path, *target);
            m_tree.locks().removeTree(path);
        }
    } else {
        // Built under a hidden name in the target's folder, so that an incomplete copy does not
        // appear under the target's name and the last step is a rename within one folder.
        const QByteArray temp = tempName("copy");
        ok = copyTreeAt(srcParent, name, dstParent, temp, deep) &&
             replaceWith(dstParent, temp, newName, targetExists);
        // The temporary entry may be complete, partial or not there at all; removeTreeAt handles
        // each of these.
        if (!ok)
            removeTreeAt(dstParent, temp);
        else
            m_tree.properties().copyTree(path, *target);
    }
    if (!ok) {
        const QString message =
            localizedString("Resource %1 could not be copied or moved%2.\n")
                .arg(shown, QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(strerror(errno))));
        ZLOG("Web Server: %s", qPrintable(message));
        return done(HttpResponse::error(errno == ENOSPC ? 507 : 500, message));
    }
    ZLOG(move ? "Web Server: %s renamed to %s" : "Web Server: %s copied to %s", shown.toUtf8().constData(),
         target->display().constData());
    // 204 says that something was replaced, 201 that the target is new.
    return done(HttpResponse::empty(targetExists ? 204 : 201));
}

// Removes a file, a link or a whole folder. The conditions are checked for everything below path,
// because a lock further down also stands against the deletion of its parent.
std::unique_ptr<HttpTransaction> WebDAVHandler::handleDelete(const HttpRequest &request,
                                                             const ServedPath &path)
{
    if (path.isRoot())
        return answer(HttpResponse::empty(403));
    const int parent = path.openParent(m_tree.rootFd());
    struct stat st;
    // The entry itself is looked up, so a link that leads nowhere can still be deleted.
    if (parent < 0 || ::fstatat(parent, path.name().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (parent >= 0)
            ::close(parent);
        return answer(HttpResponse::empty(404));
    }
    if (auto failed = checkConditions(request, path, true)) {
        ::close(parent);
        return answer(*failed);
    }
    const QString shown = QString::fromUtf8(path.display());
    m_tree.report("Deletion of file %1 requested\n", path.display());
    const bool ok = removeTreeAt(parent, path.name());
    // Saved before close, which may change errno and so the choice between 403 and 500.
    const int error = errno;
    ::close(parent);
    if (!ok) {
        ZLOG("Resource %s could not be deleted (%s).", shown.toUtf8().constData(), strerror(error));
        return answer(HttpResponse::empty(error == EACCES || error == EPERM ? 403 : 500));
    }
    // Reached only when the whole tree is gone. After a partial failure the properties and locks
    // stay, since some of their resources may still exist.
    m_tree.properties().removeTree(path);
    m_tree.locks().removeTree(path);
    return answer(HttpResponse::empty(200));
}

std::unique_ptr<HttpTransaction> WebDAVHandler::handleMkcol(const HttpRequest &request,
                                                            const ServedPath &path)
{
    // WebDAV defines no body for MKCOL here, so one that is sent is refused rather than ignored.
    if (request.hasBody())
        return answer(HttpResponse::empty(415));
    if (path.isRoot())
        return answer(HttpResponse::empty(405));
    m_tree.report("Creation of directory %1 requested\n", path.display());
    const int parent = path.openParent(m_tree.rootFd());
    if (parent < 0) {
        ZLOG("WebServer: parent path does not exist.");
        return answer(HttpResponse::empty(409));
    }
    struct stat st;
    // Anything at the name, even a link that leads nowhere, makes the request a 405; MKCOL does
    // not replace.
    if (::fstatat(parent, path.name().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ::close(parent);
        return answer(HttpResponse::empty(405));
    }
    if (auto failed = checkConditions(request, path, false)) {
        ::close(parent);
        return answer(*failed);
    }
    struct stat pst;
    // The new folder takes over its parent's permissions, less what the umask removes; 0755 serves
    // if they cannot be read.
    mode_t mode = 0755;
    if (::fstat(parent, &pst) == 0)
        mode = pst.st_mode & 07777;
    const bool ok = ::mkdirat(parent, path.name().constData(), mode) == 0;
    const int error = errno;
    ::close(parent);
    if (!ok) {
        ZLOG("Collection %s could not be created (%s).", path.display().constData(), strerror(error));
        // A full disk gives 507; any other failure is reported as 403.
        return answer(HttpResponse::empty(error == ENOSPC ? 507 : 403));
    }
    return answer(HttpResponse::empty(201));
}

// Handles two requests in one: an empty body renews a lock whose token is in the If header, and a
// lockinfo body asks for a new one. The work waits for the body, so the request is copied into the
// function.
std::unique_ptr<HttpTransaction> WebDAVHandler::handleLock(const HttpRequest &request, const ServedPath &path)
{
    if (request.contentLength() && *request.contentLength() > quint64(maxXmlBody))
        return answer(HttpResponse::error(413, QStringLiteral("Request body too large")));
    ServedTree *tree = &m_tree;
    const ServedPath target = path;
    const HttpRequest req = request;
    return std::make_unique<XmlBodyTransaction>([tree, target, req](const QByteArray &body) -> HttpResponse {
        WebDAVHandler self(*tree);
        // In seconds. The first usable value of the header wins and is cut to 7 * 24 * 3600 =
        // 604800. "Infinite, Second-4100000000" skips the first part and gives 604800, while a
        // missing header leaves one hour.
        qint64 timeout = 3600;
        const QByteArray t = req.header("Timeout").trimmed();
        for (const QByteArray &part : t.split(',')) {
            const QByteArray p = part.trimmed();
            if (p.startsWith("Second-")) {
                bool ok = false;
                const qint64 s = p.mid(7).toLongLong(&ok);
                if (ok && s > 0) {
                    timeout = std::min<qint64>(s, 7 * 24 * 3600);
                    break;
                }
            }
        }
        const QByteArray depth = req.header("Depth").trimmed().toLower();
        if (!depth.isNull() && depth != "0" && depth != "infinity")
            return HttpResponse::empty(400);
        std::optional<LockTable::Lock> lock;
        bool created = false;
        if (body.trimmed().isEmpty()) {
            const QList<QByteArray> tokens = self.submittedTokens(req);
            // Stops at the first token that the table renews. Without any token the request is
            // malformed (400); with tokens of which none fits, the condition has failed (412).
            for (const QByteArray &token : tokens)
                if ((lock = tree->locks().refresh(target, token, timeout)))
                    break;
            if (!lock)
                return HttpResponse::empty(tokens.isEmpty() ? 400 : 412);
        } else {
            if (hasDoctype(body))
                return HttpResponse::error(400, QStringLiteral("DOCTYPE refused"));
            QXmlStreamReader xml;
            startXml(xml, body);
            // A new lock is exclusive unless the body contains a shared element.
            bool exclusive = true, sawInfo = false;
            QByteArray owner;
            while (!xml.atEnd()) {
                xml.readNext();
                // Names are matched at any depth. The owner element is taken whole by
                // captureElement, which moves the reader past it, so a shared element inside the
                // owner's text does not change the scope.
                if (!xml.isStartElement() || xml.namespaceUri() != kDav)
                    continue;
                const QStringView n = xml.name();
                if (n == QLatin1String("lockinfo"))
                    sawInfo = true;
                else if (n == QLatin1String("shared"))
                    exclusive = false;
                else if (n == QLatin1String("owner"))
                    owner = captureElement(xml);
            }
            if (xml.hasError() || !sawInfo)
                return HttpResponse::error(400, QStringLiteral("XML parsing of the lock request failed"));
            // A 423 is passed over because acquire below decides whether the new lock goes
            // together with those already held, as two shared ones may. The lock check is the last
            // in checkConditions, so no other condition is skipped with it.
            if (auto failed = self.checkConditions(req, target, depth != "0");
                failed && failed->status != 423)
                return *failed;
            // A lock on a missing resource makes it: an empty file in an existing folder.
            struct stat st;
            if (!target.stat(tree->rootFd(), &st)) {
                const int parent = target.openParent(tree->rootFd());
                if (parent < 0)
                    return HttpResponse::empty(409);
                // O_EXCL makes this fail if the name has been taken in the meantime, even by a
                // link that leads nowhere; the answer is then 409.
                const int fd = ::openat(parent, target.name().constData(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                ::close(parent);
                if (fd < 0)
                    return HttpResponse::empty(409);
                ::close(fd);
                created = true;
            }
            // A missing Depth header counts as infinity, as WebDAV prescribes, since only "0"
            // limits the lock to the resource itself.
            lock = tree->locks().acquire(target, exclusive, depth != "0", owner, timeout);
            if (!lock)
                return davError(423, "no-conflicting-lock");
        }
        // The body describes the locks now covering the target, read back from the table, and 201
        // tells the client that the file was created by this request. The token is repeated in a
        // header in the angle brackets that handleUnlock strips off again.
        HttpResponse r = xmlResponse(created ? 201 : 200, "<D:prop xmlns:D=\"DAV:\">" +
                                                              self.lockDiscovery(target) + "</D:prop>\n");
        r.setHeader("Lock-Token", "<" + lock->token + ">");
        return r;
    });
}

std::unique_ptr<HttpTransaction> WebDAVHandler::handleUnlock(const HttpRequest &request,
                                                             const ServedPath &path)
{
    QByteArray token = request.header("Lock-Token").trimmed();
    // The header carries the token in angle brackets: "<abc>" has 5 characters, and the 3 from
    // position 1 are the token. A token sent without them is accepted as it is.
    if (token.startsWith('<') && token.endsWith('>'))
        token = token.mid(1, token.size() - 2);
    if (token.isEmpty())
        return answer(HttpResponse::empty(400));
    // The table needs both the path and the token to fit, so a token it does not know or one for
    // another resource gives 409, and the lock stays.
    if (!m_tree.locks().release(path, token))
        return answer(davError(409, "lock-token-matches-request-uri"));
    return answer(HttpResponse::empty(204));
}

} // namespace zembo
