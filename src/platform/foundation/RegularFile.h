#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace zembo {

// Opens files for reading without ever blocking in open() or read(): a FIFO, socket or
// device in a file's place (or a link to one) is refused instead of waited on. The file is
// opened with O_NONBLOCK, checked to be a regular file on the open descriptor, and only
// then read. With Links::Refuse a symbolic link in the file's own place is refused too
// (for files whose name is the program's own, such as its preference file).
//
// All members may be called from any thread.
class RegularFile
{
public:
    enum class Links { Follow, Refuse };

    // Why opening failed.
    enum class Failure { None, Missing, NotRegular, Unreadable, TooLarge };

    // A descriptor (O_CLOEXEC, blocking again) of the regular file at path, or -1 with
    // *failure and *error set. The caller closes it.
    static int openForReading(const QString &path, Links links, Failure *failure = nullptr,
                              QString *error = nullptr);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8), as
    // are the overloads below.
    static int openForReading(const QByteArray &path, Links links, Failure *failure = nullptr,
                              QString *error = nullptr);
    // The same beneath an open folder (name relative to it; AT_FDCWD: the working folder).
    static int openForReadingAt(int dirFd, const QByteArray &name, Links links, Failure *failure = nullptr,
                                QString *error = nullptr);

    // The whole file, when it is a regular file of at most maxSize bytes.
    static std::optional<QByteArray> readAll(const QString &path, Links links, qint64 maxSize,
                                             Failure *failure = nullptr, QString *error = nullptr);
    static std::optional<QByteArray> readAll(const QByteArray &path, Links links, qint64 maxSize,
                                             Failure *failure = nullptr, QString *error = nullptr);

    // Opens file (not yet open) on the regular file at path for reading through Qt.
    static bool open(QFile &file, const QString &path, Links links, Failure *failure = nullptr,
                     QString *error = nullptr);
    static bool open(QFile &file, const QByteArray &path, Links links, Failure *failure = nullptr,
                     QString *error = nullptr);
};

} // namespace zembo
