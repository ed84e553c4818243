/*
 * Opens and reads regular files along one route: each overload ends in openForReadingAt(), which
 * turns errno into a Failure with a text. readAll() adds a size limit and closes the descriptor
 * itself, while open() hands it to a QFile. Outcomes go through report(), so callers may leave out
 * either pointer.
 */
#include "platform/foundation/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

void report(RegularFile::Failure *failure, QString *error, RegularFile::Failure why, const QString &text)
{
    if (failure)
        *failure = why;
    if (error)
        *error = text;
}

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

} // namespace

int RegularFile::openForReading(const QString &path, Links links, Failure *failure, QString *error)
{
    return openForReading(QFile::encodeName(path), links, failure, error);
}

int RegularFile::openForReading(const QByteArray &name, Links links, Failure *failure, QString *error)
{
    return openForReadingAt(AT_FDCWD, name, links, failure, error);
}

int RegularFile::openForReadingAt(int dirFd, const QByteArray &name, Links links, Failure *failure,
                                  QString *error)
{
    // Clears what an earlier call may have left in the caller's variables, so success reads as
    // Failure::None with an empty text.
    report(failure, error, Failure::None, {});
    // The system call stops at the first zero byte, so a name holding one would open a different,
    // shorter name.
    if (name.isEmpty() || name.contains('\0')) {
        report(failure, error, Failure::Missing, QStringLiteral("no such file"));
        return -1;
    }
    // O_NONBLOCK: opening a FIFO without a writer, or a device, must not wait.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::Refuse ? O_NOFOLLOW : 0);
    int fd = -1;
    do
        fd = ::openat(dirFd, name.constData(), flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Copied before further calls can change errno. With links followed, ELOOP is a chain that
        // cannot be resolved, so it falls through to Unreadable.
        const int number = errno;
        if (number == ENOENT || number == ENOTDIR)
            report(failure, error, Failure::Missing, systemError(number));
        else if (number == ELOOP && links == Links::Refuse)
            report(failure, error, Failure::NotRegular, QStringLiteral("a symbolic link, not a file"));
        else if (number == ENXIO) // a socket, or a device without its driver
            report(failure, error, Failure::NotRegular, QStringLiteral("not a regular file"));
        else
            report(failure, error, Failure::Unreadable, systemError(number));
        return -1;
    }
    struct stat st
    {
    };
    // Asked of the descriptor, not the name, so the answer is about the very file opened even if
    // the name now belongs to something else.
    if (::fstat(fd, &st) != 0) {
        const int number = errno;
        ::close(fd);
        report(failure, error, Failure::Unreadable, systemError(number));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        report(failure, error, Failure::NotRegular, QStringLiteral("not a regular file"));
        return -1;
    }
    // Regular files never block; reads go back to the ordinary mode.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::optional<QByteArray> RegularFile::readAll(const QString &path, Links links, qint64 maxSize,
                                               Failure *failure, QString *error)
{
    return readAll(QFile::encodeName(path), links, maxSize, failure, error);
}

std::optional<QByteArray> RegularFile::readAll(const QByteArray &path, Links links, qint64 maxSize,
                                               Failure *failure, QString *error)
{
    const int fd = openForReading(path, links, failure, error);
    if (fd < 0)
        return std::nullopt;
    struct stat st
    {
    };
    ::fstat(fd, &st);
    // Refused before room is set aside for the bytes; a file of exactly maxSize bytes still
    // passes.
    if (st.st_size > maxSize) {
        ::close(fd);
        report(failure, error, Failure::TooLarge, QStringLiteral("file too large"));
        return std::nullopt;
    }
    // Read straight into the bytes, sized as measured; a file that grows meanwhile is read on.
    QByteArray data;
    data.reserve(qsizetype(st.st_size)); // exactly: a resize alone would round the room up
    data.resize(qsizetype(st.st_size));
    qsizetype got = 0;
    char buffer[65536];
    for (;;) {
        // With 10 bytes measured and 3 added since, the first read fills the 10 in place and the
        // next brings 3 through buffer, which are appended. Files under /proc measure 0 and come
        // through buffer entirely. The loop ends only when a read returns 0.
        const bool inPlace = got < data.size();
        const ssize_t n = inPlace ? ::read(fd, data.data() + got, size_t(data.size() - got))
                                  : ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int number = errno;
            ::close(fd);
            report(failure, error, Failure::Unreadable, systemError(number));
            return std::nullopt;
        }
        if (n == 0)
            break;
        // The size is checked again because the file may have grown: with a limit of 100 and 60
        // bytes read, another 60 ends here.
        if (got + n > maxSize) {
            ::close(fd);
            report(failure, error, Failure::TooLarge, QStringLiteral("file too large"));
            return std::nullopt;
        }
        if (!inPlace)
            data.append(buffer, n);
        got += n;
    }
    ::close(fd);
    // A file that shrank gives fewer bytes than measured; without the cut, the unread rest would
    // stay at the end.
    data.resize(got);
    return data;
}

bool RegularFile::open(QFile &file, const QString &path, Links links, Failure *failure, QString *error)
{
    return open(file, QFile::encodeName(path), links, failure, error);
}

bool RegularFile::open(QFile &file, const QByteArray &path, Links links, Failure *failure, QString *error)
{
    const int fd = openForReading(path, links, failure, error);
    if (fd < 0)
        return false;
    // After success the QFile owns the descriptor and closes it; after a failure it is still this
    // function's to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        report(failure, error, Failure::Unreadable, file.errorString());
        return false;
    }
    return true;
}

} // namespace zembo
