#pragma once

#include "core/archive/archiveEntry.h"

#include <QByteArray>

#include <vector>

namespace zembo {

// Reads the technical listing of the 7z tool ("7z l -slt -ba"): blocks of "Key = value"
// lines separated by empty lines, one block per member. Folders give no entry; a member
// whose size is missing or 0 takes its packed size.
class SevenZipListing
{
public:
    static std::vector<archiveEntry> parse(const QByteArray &output);
};

} // namespace zembo
