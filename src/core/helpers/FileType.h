#pragma once

#include <QString>

namespace zembo {

// The kind of a file-system entry, as the stores and the attributes screen show it.
enum class FileType { Unknown, Regular, Directory, SymbolicLink, CharacterSpecial, BlockSpecial, Socket };

// English name of a file type ("Regular", "Directory", ...; "Unknown"), for logs and tests.
QString fileTypeName(FileType type);

} // namespace zembo
