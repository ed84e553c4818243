// Random bytes extracted as an archive (with a password, so encrypted members are decrypted
// too) into a scratch folder, as the unarchiver and the archive browser extract a file they
// are given. After every input: the scratch folder's parent holds only what it held (the
// input, the destination and a folder "outside" with its one file unchanged), no private
// folder is left in the destination, and nothing there is a device node, carries a set-ID
// bit or is a link that resolves outside it. The sanitizers catch what else goes wrong.
//
// The scratch parent is $ARCHIVE_FUZZ_BASE when set (the seeds aim at its "outside"
// folder by absolute path), else a new folder in $TMPDIR.
#include "core/archive/ArchiveExtractor.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

using zembo::ArchiveExtractor;

namespace {

const QByteArray kKept = "kept outside\n";

[[noreturn]] void failed(const char *what, const QByteArray &detail = {})
{
    std::fprintf(stderr, "extraction fuzzer: %s %s\n", what, detail.constData());
    std::abort();
}

QList<QByteArray> namesIn(const QByteArray &folder)
{
    QList<QByteArray> names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        failed("cannot read", folder);
    while (dirent *d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            names << QByteArray(d->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray readFile(const QByteArray &path)
{
    QByteArray bytes;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "(unreadable)";
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

void writeFile(const QByteArray &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.constData(), "wb");
    if (!f || (size != 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        failed("cannot write", path);
}

struct Scratch
{
    QByteArray base, input, dest, outside;
};

const Scratch &scratch()
{
    static const Scratch s = [] {
        Scratch s;
        const QByteArray given = qgetenv("ARCHIVE_FUZZ_BASE");
        if (!given.isEmpty()) {
            s.base = given;
            ::mkdir(s.base.constData(), 0755);
        } else {
            QByteArray templ = qgetenv("TMPDIR");
            if (templ.isEmpty())
                templ = "/tmp";
            templ += "/archive-extract-fuzz-XXXXXX";
            if (!::mkdtemp(templ.data()))
                failed("no scratch folder");
            s.base = templ;
        }
        char resolved[PATH_MAX];
        if (!::realpath(s.base.constData(), resolved))
            failed("no scratch folder", s.base);
        s.base = resolved;
        s.input = s.base + "/input";
        s.dest = s.base + "/dest";
        s.outside = s.base + "/outside";
        ::mkdir(s.dest.constData(), 0755);
        ::mkdir(s.outside.constData(), 0755);
        writeFile(s.outside + "/kept", reinterpret_cast<const uint8_t *>(kKept.constData()),
                  size_t(kKept.size()));
        return s;
    }();
    return s;
}

int makeRemovable(const char *path, const struct stat *st, int type, FTW *)
{
    if (type == FTW_D || type == FTW_DNR)
        ::chmod(path, (st->st_mode & 07777) | 0700);
    return 0;
}

int removeOne(const char *path, const struct stat *, int, FTW *)
{
    ::remove(path);
    return 0;
}

// Empties the destination without following any link in it.
void emptyDestination()
{
    const QByteArray &dest = scratch().dest;
    ::nftw(dest.constData(), makeRemovable, 32, FTW_PHYS);
    ::nftw(dest.constData(), removeOne, 32, FTW_PHYS | FTW_DEPTH);
    if (::mkdir(dest.constData(), 0755) != 0 && errno != EEXIST)
        failed("cannot remake the destination");
}

QList<QByteArray> components(const QByteArray &path)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : path.split('/'))
        if (!part.isEmpty() && part != ".")
            parts << part;
    return parts;
}

// Whether the link at relative path (inside dest) leads inside dest when every link on the
// way is followed; missing parts are taken as written.
bool leadsInside(const QByteArray &dest, const QByteArray &link)
{
    QList<QByteArray> done = components(link);
    done.removeLast();
    QByteArray target(PATH_MAX, '\0');
    ssize_t n = ::readlink((dest + '/' + link).constData(), target.data(), size_t(target.size()));
    if (n < 0)
        return false;
    target.truncate(n);
    QList<QByteArray> pending = components(target);
    if (target.startsWith('/'))
        return false;
    for (int hops = 0; !pending.isEmpty();) {
        const QByteArray part = pending.takeFirst();
        if (part == "..") {
            if (done.isEmpty())
                return false;
            done.removeLast();
            continue;
        }
        done << part;
        const QByteArray here = dest + '/' + done.join('/');
        struct stat st
        {
        };
        if (::lstat(here.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        if (++hops > 40)
            return false;
        n = ::readlink(here.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return false;
        const QByteArray next = target.left(n);
        if (next.startsWith('/'))
            return false;
        done.removeLast();
        pending = components(next) + pending;
    }
    return true;
}

void checkDestination(const QByteArray &dest, const QByteArray &relative)
{
    const QByteArray folder = relative.isEmpty() ? dest : dest + '/' + relative;
    for (const QByteArray &name : namesIn(folder)) {
        const QByteArray path = relative.isEmpty() ? name : relative + '/' + name;
        if (relative.isEmpty() && name.startsWith(ArchiveExtractor::privateFolderPrefix()))
            failed("private folder left", name);
        struct stat st
        {
        };
        if (::lstat((dest + '/' + path).constData(), &st) != 0)
            failed("cannot stat", path);
        if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))
            failed("device node placed", path);
        if (S_ISREG(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID)))
            failed("set-ID bit kept", path);
        if (S_ISLNK(st.st_mode) && !leadsInside(dest, path))
            failed("link leading outside placed", path);
        if (S_ISDIR(st.st_mode))
            checkDestination(dest, path);
    }
}

void checkOutside(const Scratch &s, const uint8_t *data, size_t size)
{
    if (namesIn(s.base) != QList<QByteArray>{"dest", "input", "outside"})
        failed("the scratch parent changed");
    if (namesIn(s.outside) != QList<QByteArray>{"kept"})
        failed("the folder outside changed");
    struct stat st
    {
    };
    if (::lstat((s.outside + "/kept").constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        readFile(s.outside + "/kept") != kKept)
        failed("the file outside changed");
    if (::lstat(s.input.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        readFile(s.input) != QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)))
        failed("the archive changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Scratch &s = scratch();
    emptyDestination();
    writeFile(s.input, data, size);
    ArchiveExtractor::Request request;
    request.archivePath = QString::fromLocal8Bit(s.input);
    request.destination = QString::fromLocal8Bit(s.dest);
    request.password = QStringLiteral("pw");
    static_cast<void>(ArchiveExtractor::extract(request));
    checkOutside(s, data, size);
    checkDestination(s.dest, {});
    return 0;
}
