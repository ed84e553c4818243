#pragma once

#include "core/archive/ArchiveExtractor.h"
#include "core/archive/archiveEntry.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <optional>
#include <vector>

namespace zembo {

// The archive operations of the program. Archives are read in-process with libarchive
// (content decides the format); encrypted 7z archives go to the 7z tool, zip creation and
// deletion to the zip tool, each run as an argument vector. Every path is walked once from "/"
// (UserPathWalk) and worked on by the walk's descriptors alone; as root for another account,
// wherever that account could change the path, the whole operation (libarchive's reading, 7z,
// zip, the extraction) runs with its ids. Every operation may run on any thread (the callers
// use workers) and keeps no state.
class ZipUtilities
{
public:
    // The zip tool's path (tests replace it).
    static QString &zipPath();
    // The extraction program installed beside the file manager.
    static QString &extractProgramPath();

    static bool existsExecutable(const QString &path);

    static ArchiveTestResult testCompressedFileWithPassword(const QString &archive,
                                                            const std::optional<QString> &password);
    // True when the content is a zip archive (whatever the name).
    static bool isZipArchive(const QString &archive);
    // True when only the 7z tool can read the archive (encrypted 7z).
    static bool needs7zTool(const QString &archive);

    // The members (no folders) in the archive's order; nullopt when the archive cannot be read.
    static std::optional<std::vector<archiveEntry>>
    contentsOfCompressedFileWithPassword(const QString &archive, const std::optional<QString> &password);
    static std::optional<std::vector<archiveEntry>> contentsOfTarFile(const QString &archive);

    // The test and the listing together, in one pass over the headers where libarchive reads
    // the archive (the archive browser opens archives this way).
    struct Contents
    {
        ArchiveTestResult test = ArchiveTestResult::Invalid;
        // Set when test is OK.
        std::optional<std::vector<archiveEntry>> entries;
        bool isZip = false;
        // Only the 7z tool reads it; test is Unsupported when that tool is missing.
        bool needs7zTool = false;
    };
    static Contents testAndListCompressedFileWithPassword(const QString &archive,
                                                          const std::optional<QString> &password);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8: the 7z
    // tool reads the archive by descriptor).
    static Contents testAndListCompressedFileWithPassword(const QByteArray &archive,
                                                          const std::optional<QString> &password);

    // Extracts the members (all when empty) beside the archive.
    static ArchiveExtractor::Result
    extractFilesFromCompressedFileWithPassword(ArchiveExtractor::Request request);
    // The unarchiver's command: the extraction program on the whole archive, beside it.
    static QStringList extractCommandForCompressedFile(const QString &archive);
    // The same with the archive's file URL: the program is given both paths as file URLs
    // ("--url"), so names that are not UTF-8 reach it as their bytes.
    static QStringList extractCommandForCompressedFile(const QUrl &archive);

    struct ToolResult
    {
        bool ok = false;
        bool cancelled = false;
        // The tool's last message line when it failed.
        QString message;
    };
    // Deletes members of a zip archive in place (names literal, compared as the bytes stored).
    static ToolResult deleteFilesFromCompressedFile(const QList<QByteArray> &members, const QString &archive);
    // The same with the archive's path as the bytes the system sees. zip runs in the archive's
    // folder and writes the new archive under another name there, which then takes the
    // original name with the original's owner, group and mode (so an archive of another
    // account stays that account's when the program runs as root). zip takes paths as text, so
    // an archive whose name is not text is read through a hard link with a text name; where
    // the folder refuses the link (not writable, no hard links), nothing changes and the run
    // fails.
    static ToolResult deleteFilesFromCompressedFile(const QList<QByteArray> &members,
                                                    const QByteArray &archive);
    // Adds members (paths relative to folder) to the zip archive, creating it when it does
    // not exist; a cancelled or failed run leaves no new archive behind.
    static ToolResult addFilesToCompressedFile(const QStringList &members, const QString &archive,
                                               const QString &folder,
                                               const std::atomic<bool> *cancel = nullptr);
    // The same with member paths as the bytes the system sees (names need not be UTF-8).
    static ToolResult addFilesToCompressedFile(const QList<QByteArray> &members, const QString &archive,
                                               const QString &folder,
                                               const std::atomic<bool> *cancel = nullptr);
    // Adds members (paths relative to folder) to the archive `name` in that folder, the folder
    // given as the bytes the system sees: zip runs in it by its descriptor, so its name need
    // not be UTF-8. A cancelled or failed run leaves no new archive behind. Run as root, a new
    // archive belongs to the folder's owner and group (one that was there keeps its own), with
    // the mode the umask leaves; a name taken by something other than a file is refused.
    static ToolResult addFilesToArchiveInFolder(const QList<QByteArray> &members, const QByteArray &folder,
                                                const QString &name,
                                                const std::atomic<bool> *cancel = nullptr);
    // What the user is told when an archive needs the 7z tool and it is not installed.
    static QString sevenZipMissingMessage();
    // What the user is told for NotEnoughSpace: what the members need and what is free.
    static QString notEnoughSpaceMessage(const ArchiveExtractor::Result &result);
    // A name usable for a new archive: not empty, no "/", not "." or "..".
    static bool isUsableArchiveName(const QString &name);
};

} // namespace zembo
