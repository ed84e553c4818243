/*
 * Builds one temporary source tree of awkwardly named files and packs it on demand with the real
 * command-line tools, so tests can compare the program's answers with independent ones. The first
 * call of shared() checks the tools and writes the tree; archive() then makes a kind when first
 * asked and hands out the cached path afterwards. Tests must look at ready() before they ask for
 * an archive, since the tree is complete only then. The static helpers bring the oracle's listing
 * and the program's entries into the same map form, name bytes to size, so the two compare
 * directly.
 */
#include "ArchiveFixture.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace zembo::test {

namespace {

// Byte names: a name that is no UTF-8 must not pass through QString.
void writeFile(const QByteArray &path, const QByteArray &data)
{
    // The path goes to the system call byte for byte. An existing file is emptied first.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    // One write has to take all the bytes; a short count fails the test just as an error does.
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
    ::close(fd);
}

} // namespace

ArchiveFixture &ArchiveFixture::shared()
{
    // Built inside the first test that calls this, so its failures count for that test. It is
    // destroyed at program exit, which removes the tree.
    static ArchiveFixture fixture;
    return fixture;
}

QList<QByteArray> ArchiveFixture::plainNames()
{
    // Names with a meaning to a shell, a switch parser or a wildcard matcher. Taken as a pattern,
    // "[1].txt" would match "1.txt" instead of itself, so both are present.
    return {"a b.txt", "q\"uote'.txt", "$HOME.txt", "back`tick`.txt", "-leading.txt",
            "[1].txt", "1.txt",        "*.txt",     "sub/deep.txt"};
}

QList<QByteArray> ArchiveFixture::hostileNames()
{
    // The byte E9 followed by a dot is no valid UTF-8 sequence.
    return {QByteArray("new\nline.txt"), QByteArray("caf\xe9.txt")};
}

ArchiveFixture::ArchiveFixture()
{
    // The first missing tool ends the setup with m_ready still false and no source tree written.
    for (const char *tool :
         {"zip", "unzip", "7z", "tar", "xz", "bzip2", "zstd", "dpkg-deb", "python3", "ar"}) {
        if (!requireTool(QString::fromLatin1(tool)))
            return;
    }
    // A function of its own because the ASSERT macros need one that returns void, which a
    // constructor is not.
    build();
}

// QTemporaryDir cannot remove names that are no UTF-8: the tree goes by its bytes.
ArchiveFixture::~ArchiveFixture()
{
    removeTree(m_dir.path());
}

QString ArchiveFixture::freshFolder(const QString &name) const
{
    static int counter = 0;
    // The counter is shared by all names, so two calls with the same name still get different
    // folders.
    const QString path = QStringLiteral("%1/work-%2-%3").arg(m_dir.path(), name).arg(++counter);
    QDir().mkpath(path);
    return path;
}

void ArchiveFixture::build()
{
    const QByteArray src = QFile::encodeName(source());
    // Folders come first, since writeFile creates none. "empty" holds nothing, so it can show up
    // only as a folder entry.
    QDir().mkpath(source() + QStringLiteral("/sub"));
    QDir().mkpath(source() + QStringLiteral("/empty"));
    // The running number makes each file's contents differ: the first one holds "member 1 a b.txt"
    // and a newline.
    int n = 0;
    for (const QByteArray &name : plainNames() + hostileNames())
        writeFile(src + '/' + name, "member " + QByteArray::number(++n) + ' ' + name + '\n');
    // Incompressible bytes, so extraction reports progress in several blocks.
    QByteArray noise(600 * 1024, '\0');
    // A generator with a fixed seed, so each run gets the same bytes. The product wraps at 32 bits
    // and the top byte is taken: the first step gives 3554416254, whose top byte is 211.
    quint32 x = 12345;
    for (char &c : noise) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    writeFile(src + "/sub/noise.bin", noise);
    ASSERT_EQ(::symlink("1.txt", (src + "/link").constData()), 0);

    // A failed ASSERT in writeFile leaves only writeFile, so the failures are asked for here
    // instead of relying on an early return.
    m_ready = !::testing::Test::HasFailure();
}

QString ArchiveFixture::archive(const QString &kind)
{
    // A path is cached even when its tool failed, so a failure is reported once and not tried
    // again.
    if (m_archives.contains(kind))
        return m_archives.value(kind);
    const QString r = root();
    auto run = [&](const QString &program, const QStringList &args, const QString &cwd = QString()) {
        QByteArray out;
        int code = 0;
        if (cwd.isEmpty()) {
            code = runTool(program, args, &out);
        } else {
            // The shell gets the folder as $0 and the program with its arguments as $@. It never
            // parses them as script text, so spaces and quotes in names need no escaping.
            const QStringList shell = {QStringLiteral("-c"), QStringLiteral("cd \"$0\" && exec \"$@\""), cwd,
                                       program};
            code = runTool(QStringLiteral("sh"), shell + args, &out);
        }
        EXPECT_EQ(code, 0) << program.toStdString() << " " << args.join(u' ').toStdString() << "\n"
                           << out.constData();
    };
    // 7z takes the names it can carry.
    QStringList sevenMembers;
    for (const QByteArray &name : plainNames())
        sevenMembers << QFile::decodeName(name);
    sevenMembers << QStringLiteral("empty") << QStringLiteral("sub/noise.bin") << QStringLiteral("link");
    QString path;
    if (kind == u"zip") {
        path = r + QStringLiteral("/t.zip");
        run(QStringLiteral("zip"), {QStringLiteral("-qry"), path, QStringLiteral(".")}, source());
    } else if (kind == u"zip-P") {
        path = r + QStringLiteral("/p.zip");
        run(QStringLiteral("zip"),
            {QStringLiteral("-qry"), QStringLiteral("-P"), QStringLiteral("pw"), path, QStringLiteral(".")},
            source());
    } else if (kind.startsWith(QStringLiteral("tar"))) {
        // The zstd option is two arguments in one string, split at the space below. Any other kind
        // that starts with "tar" ends up there too.
        const QString option = kind == u"tar"       ? QStringLiteral("-cf")
                               : kind == u"tar.gz"  ? QStringLiteral("-czf")
                               : kind == u"tar.bz2" ? QStringLiteral("-cjf")
                               : kind == u"tar.xz"  ? QStringLiteral("-cJf")
                                                    : QStringLiteral("--zstd -cf");
        path = r + QStringLiteral("/t.") + kind;
        // Packing "." from within the source makes the stored names start with "./".
        run(QStringLiteral("tar"),
            option.split(u' ') + QStringList{path, QStringLiteral("-C"), source(), QStringLiteral(".")});
    } else if (kind == u"7z") {
        path = r + QStringLiteral("/t.7z");
        // -spd turns wildcard matching off, so "*.txt" means that one file, and "--" keeps
        // "-leading.txt" from being read as a switch.
        run(QStringLiteral("7z"),
            QStringList{QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-spd"), path,
                        QStringLiteral("--")} +
                sevenMembers,
            source());
    } else if (kind == u"7z-p") {
        path = r + QStringLiteral("/e.7z");
        // -mhe=on encrypts the header too, so even the names need the password.
        run(QStringLiteral("7z"),
            QStringList{QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-spd"),
                        QStringLiteral("-ppw"), QStringLiteral("-mhe=on"), path, QStringLiteral("--")} +
                sevenMembers,
            source());
    } else if (kind == u"zip-aes") {
        path = r + QStringLiteral("/aes.zip");
        run(QStringLiteral("7z"),
            QStringList{QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-spd"),
                        QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"), QStringLiteral("-ppw"), path,
                        QStringLiteral("--")} +
                sevenMembers,
            source());
    } else if (kind == u"deb") {
        // A Debian package named "-x y.deb".
        const QString pkg = r + QStringLiteral("/pkg");
        QDir().mkpath(pkg + QStringLiteral("/DEBIAN"));
        QDir().mkpath(pkg + QStringLiteral("/usr/share/doc/zembo-test"));
        writeFile(QFile::encodeName(pkg + QStringLiteral("/DEBIAN/control")),
                  "Package: zembo-test\nVersion: 1.2-3\nArchitecture: all\nMaintainer: Test <t@example.org>\n"
                  "Description: test package\n");
        writeFile(QFile::encodeName(pkg + QStringLiteral("/usr/share/doc/zembo-test/README")), "readme\n");
        path = r + QStringLiteral("/-x y.deb");
        run(QStringLiteral("dpkg-deb"),
            {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), pkg, path});
    }
    m_archives.insert(kind, path);
    return path;
}

QMap<QByteArray, qint64> ArchiveFixture::oracleListing(const QString &kind, const QString &archive)
{
    QByteArray out;
    const int code = runTool(QStringLiteral("python3"),
                             {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("list"), kind, archive}, &out);
    EXPECT_EQ(code, 0) << out.constData();
    QMap<QByteArray, qint64> map;
    // Names come as hex, so a newline or space in one cannot break the "name size" lines. The
    // empty piece after the last newline has one part and is skipped.
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            map.insert(QByteArray::fromHex(parts[0]), parts[1].toLongLong());
    }
    return map;
}

QByteArray ArchiveFixture::linkTarget(const QString &path)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
    // readlink adds no terminator, so its count cuts the buffer to the target.
    return n < 0 ? QByteArray() : target.left(n);
}

QMap<QByteArray, qint64> ArchiveFixture::listingOf(const std::vector<archiveEntry> &entries)
{
    // Entries that share a name collapse into one, with the last size kept.
    QMap<QByteArray, qint64> map;
    for (const archiveEntry &e : entries)
        map.insert(e.rawPath, qint64(e.fileSize));
    return map;
}

} // namespace zembo::test
