/*
 * Copies a package file to a private place, asks dpkg-deb what is in it and builds the dpkg
 * command that installs it. PackageCopy::make yields the copy, and its path() is the text that
 * packageFields and installCommand take, so both work on the same bytes. The object has to outlive
 * the command that installs the copy, because its destructor deletes the file. installCommand only
 * describes the command and leaves running it to the caller, while packageFields runs its tool
 * itself.
 */
#include "app/execution/PackageInstaller.h"

#include "platform/foundation/RegularFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zembo {

namespace {

// Copies everything readable from one descriptor to the other.
bool copyAll(int from, int to, QString *error, int *errorNumber)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A write may take only part of the buffer: with 65536 bytes read and 4096 written, the
        // next round writes the remaining 61440 from offset 4096.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                // A write of zero bytes sets no errno, so it is reported as a full disk instead of
                // being retried forever.
                const int failure = put < 0 ? errno : ENOSPC;
                if (error)
                    *error = QString::fromLocal8Bit(std::strerror(failure));
                if (errorNumber)
                    *errorNumber = failure;
                return false;
            }
            done += put;
        }
    }
    // Only a failed read breaks out of the loop, so errno here is the one read left.
    if (errorNumber)
        *errorNumber = errno;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

} // namespace

std::unique_ptr<PackageCopy> PackageCopy::make(const QByteArray &source, QString *error, int *errorNumber)
{
    int unused = 0;
    if (!errorNumber)
        errorNumber = &unused;
    *errorNumber = 0;
    const int from = RegularFile::openForReading(source, RegularFile::Links::Follow, nullptr, error);
    if (from < 0)
        return nullptr;
    // From here on a failed return destroys this object, and its destructor takes any partial file
    // and the folder with it.
    std::unique_ptr<PackageCopy> copy(new PackageCopy);
    // The temporary folder, or /tmp when that one is not safe (a TMPDIR kept from a user).
    for (const QString &parent : {QDir::tempPath(), QStringLiteral("/tmp")}) {
        copy->m_folder = OwnedFolder::makeUnique(QFile::encodeName(parent), ".zembo-install-", error);
        if (copy->m_folder.isValid())
            break;
        *errorNumber = errno;
    }
    // The copy keeps the file's name where that name reads back as itself (dpkg is given
    // the copy's path as text).
    QByteArray name = source.split('/').last();
    // Only the last path component is kept, so "/home/u/tool.deb" gives "tool.deb". path() decodes
    // the name to text, and a name that did not encode back to the same bytes would point dpkg at
    // a file that is not there.
    if (name.isEmpty() || name == "." || name == ".." || QFile::encodeName(QFile::decodeName(name)) != name)
        name = "package.deb";
    copy->m_name = name;
    // The file is created relative to the folder's descriptor, and O_EXCL makes an existing entry
    // a failure instead of something to write into.
    const int to = copy->m_folder.isValid()
                       ? ::openat(copy->m_folder.fd(), name.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                       : -1;
    if (copy->m_folder.isValid() && to < 0) {
        *errorNumber = errno;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
    }
    const bool copied = to >= 0 && copyAll(from, to, error, errorNumber);
    ::close(from);
    // Some file systems report a failed write only at close, so a copy counts as complete only
    // once close succeeds. After a failed copy the descriptor is still closed, but the first error
    // is kept.
    if (to >= 0 && ::close(to) != 0 && copied) {
        *errorNumber = errno;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    if (!copied)
        return nullptr;
    return copy;
}

PackageCopy::~PackageCopy()
{
    remove();
}

// Empty while there is no valid folder.
QString PackageCopy::path() const
{
    return m_folder.isValid() ? QFile::decodeName(m_folder.path() + '/' + m_name) : QString();
}

void PackageCopy::remove()
{
    if (!m_folder.isValid())
        return;
    ::unlinkat(m_folder.fd(), m_name.constData(), 0);
    // The file is unlinked first because a directory has to be empty before rmdir accepts it.
    m_folder.removeFromParent();
}

// Returns a reference to the stored path, so an assignment through it changes the commands built
// afterwards; options already built keep the old path.
QString &PackageInstaller::dpkgPath()
{
    static QString path = QStringLiteral("/usr/bin/dpkg");
    return path;
}

QString &PackageInstaller::dpkgDebPath()
{
    static QString path = QStringLiteral("/usr/bin/dpkg-deb");
    return path;
}

std::optional<PackageInstaller::Package> PackageInstaller::packageFields(const QString &path)
{
    ProcessRunner::Options options;
    // The "--" ends the options, so a path that begins with a dash is still taken as a file. With
    // several fields named, dpkg-deb prints each as "Name: value".
    options.arguments = {dpkgDebPath(),
                         QStringLiteral("--field"),
                         QStringLiteral("--"),
                         path,
                         QStringLiteral("Package"),
                         QStringLiteral("Version"),
                         QStringLiteral("Architecture")};
    const ProcessRunner::Result run = ProcessRunner::run(options);
    if (!run.started || run.resultCode != 0)
        return std::nullopt;
    Package package;
    for (const QByteArray &line : run.output.split('\n')) {
        // Only the first colon splits the line, so "Version: 1:2.3-4" keeps its epoch and gives
        // "1:2.3-4".
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray key = line.left(colon).trimmed();
        const QString value = QString::fromUtf8(line.mid(colon + 1).trimmed());
        if (key == "Package")
            package.name = value;
        else if (key == "Version")
            package.version = value;
        else if (key == "Architecture")
            package.architecture = value;
    }
    // The name is the one field that is required; version and architecture may come back empty.
    if (package.name.isEmpty())
        return std::nullopt;
    return package;
}

ProcessRunner::Options PackageInstaller::installCommand(const QString &path)
{
    ProcessRunner::Options options;
    // For a changed configuration file dpkg takes its default action, and where there is no
    // default it keeps the installed file, so it does not stop to ask.
    options.arguments = {dpkgPath(),
                         QStringLiteral("-i"),
                         QStringLiteral("--force-confdef"),
                         QStringLiteral("--force-confold"),
                         QStringLiteral("--"),
                         path};
    options.extraEnvironment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    // dpkg looks on PATH for helpers such as ldconfig and refuses to go on without them, and a
    // user's PATH may lack the sbin folders.
    options.extraEnvironment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    return options;
}

} // namespace zembo
