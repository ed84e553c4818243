#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zembo {

class UserPathWalk;

// Extracts members of an archive into a folder without ever writing outside it.
//
// Everything is first written into a private folder ".zembo-extract-XXXXXX" (0700) inside
// the destination, beneath its descriptor only (MemberWriter): nothing is written through a
// path, so a folder renamed or exchanged for a link meanwhile by whoever owns the destination
// leads nowhere. The archive and the destination are each walked once from "/"
// (UserPathWalk); as root for another account, when that account could change either path
// (a folder on the way, the archive, the destination), the whole extraction runs with its ids
// (MobileUserScope; the 7z tool too): it reads only what the account could read, and what it
// makes is the account's.
// Members with an absolute path or a ".." component, links whose target
// resolves outside the folder and device nodes are refused there; no owner, ACL, extended
// attribute or flag is restored and set-ID bits are cleared. Then each item is merged into
// the destination without following links: folders are merged into, files replace files
// only once complete, and clashes (file and folder, or a link where the archive has a
// folder) are refused. Within one extraction, a member never replaces one written before: a
// second member whose path reads the same (the same bytes, or the same text in another
// Unicode normalisation) is written under the next free name ("x (1).txt") and listed in the
// result. Otherwise, as root, placed items get the destination folder's owner and group.
// The private folder is removed at the end, whatever happened. Before anything is written,
// the members' declared size (the request's total, or a zip's central directory) is compared
// with the free space of the destination, and an extraction that cannot fit is refused.
class ArchiveExtractor
{
public:
    enum class Status {
        Done,
        // Some members were refused or could not be written; the others are placed.
        SomeRefused,
        PasswordRequired,
        WrongPassword,
        // Member data could not be decoded.
        Damaged,
        Unreadable,
        // Encrypted 7z: the 7z tool must do the extraction.
        Needs7zTool,
        EncryptedUnsupported,
        DiskFull,
        // The members' declared size is more than the destination has free: nothing written.
        NotEnoughSpace,
        Cancelled,
        // The destination could not be written (no private folder, for instance).
        Failed,
    };

    struct Request
    {
        QString archivePath;
        QString destination;
        // The same two paths as the bytes the system sees, used instead when set (names need
        // not be UTF-8).
        QByteArray archivePathBytes;
        QByteArray destinationBytes;
        // The archive already reached by ArchiveReader::openArchive(): its folder, name and
        // ids are used instead of a walk of archivePath. Without a destination the members go
        // beside the archive, into the folder that walk reached.
        const UserPathWalk *archive = nullptr;
        // Stored member paths to extract; empty: everything.
        std::vector<QByteArray> members;
        std::optional<QString> password;
        // The member bytes to be written, for the progress share (0: unknown).
        std::uint64_t totalBytes = 0;
        // Bytes written so far; called on the extracting thread.
        std::function<void(std::uint64_t written, std::uint64_t total)> progress;
        const std::atomic<bool> *cancel = nullptr;
        // One line per member: "x PATH" written, "! PATH: reason" refused or failed; a member
        // placed under a free name: "x NEWPATH (PATH was extracted before under that name)".
        std::function<void(const QString &line)> report;
    };

    struct Result
    {
        Status status = Status::Failed;
        // "PATH: reason" of every member not placed.
        QStringList refused;
        // "PATH: extracted as NEWPATH" of every member whose path another member of this
        // extraction was written under before: it is placed under the next free name instead.
        QStringList renamed;
        QString errorText;
        // NotEnoughSpace: the members' declared size and the destination's free space.
        std::uint64_t neededBytes = 0;
        std::uint64_t availableBytes = 0;
    };

    // Extracts with libarchive.
    static Result extract(const Request &request);

    // A file member as a tool lists it.
    struct ToolMember
    {
        // The stored path.
        QByteArray path;
        std::uint64_t size = 0;
        QDateTime modified;
    };

    // A tool that extracts what libarchive cannot read.
    struct Tool
    {
        // Writes the selected members into the private folder (given as an open descriptor,
        // since its path need not be text) and answers the status of its run. Of members
        // stored under one path it writes only the first.
        std::function<Status(int privateFolderFd)> extract;
        // The selected file members in the archive's order.
        std::vector<ToolMember> members;
        // Hands the data of every member stored under a path, one after another in the
        // archive's order, to the sink (false from the sink stops it).
        std::function<Status(const QByteArray &path, const std::function<bool(const QByteArray &)> &sink)>
            read;
    };

    // Lets a tool write into the private folder, then places the members it could not tell apart
    // by the same rule as extract() (a member whose path reads the same as one placed before goes
    // to the next free name: a later member stored under the same path is read again by itself,
    // one spelled in another normalisation is moved), checks and merges what it wrote like
    // extract() does.
    static Result extractWithTool(const Request &request, const Tool &tool);

    // The name a private folder starts with.
    static const char *privateFolderPrefix();
};

} // namespace zembo
