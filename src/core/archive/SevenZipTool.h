#pragma once

#include "core/archive/ArchiveExtractor.h"
#include "core/archive/archiveEntry.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace zembo {

// The 7z tool for what libarchive cannot read (encrypted 7z archives). Each run is an
// argument vector with "-spd" (names literal) and "--" before the operands; the password
// goes to the tool's standard input (the child has no terminal), never on its command line.
// The archive is an open descriptor, which the tool reads as "/proc/self/fd/N": it looks up
// no path of the archive again. A run takes the ids of the calling thread (a MobileUserScope
// around the call runs the tool as that account).
class SevenZipTool
{
public:
    static QString &executablePath();

    static ArchiveTestResult test(int archiveFd, const std::optional<QString> &password);
    static std::optional<std::vector<archiveEntry>> list(int archiveFd,
                                                         const std::optional<QString> &password);
    // Extracts into the open folder (the extractor's private folder), run there as its working
    // folder, so the folder's path need not be text. Of members stored under one path only the
    // first is written (the tool skips a path it finds written).
    static ArchiveExtractor::Status extract(int archiveFd, int folderFd,
                                            const std::vector<QByteArray> &members,
                                            const std::optional<QString> &password,
                                            const std::atomic<bool> *cancel);
    // Hands the data of every member stored under path (its stored bytes), one after another
    // in the archive's order, to sink.
    static ArchiveExtractor::Status read(int archiveFd, const QByteArray &path,
                                         const std::optional<QString> &password,
                                         const std::function<bool(const QByteArray &)> &sink,
                                         const std::atomic<bool> *cancel);
};

} // namespace zembo
