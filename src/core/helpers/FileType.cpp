/*
 * Maps each FileType value to a fixed English word.
 */
#include "core/helpers/FileType.h"

namespace zembo {

QString fileTypeName(FileType type)
{
    switch (type) {
    case FileType::Regular:
        return QStringLiteral("Regular");
    case FileType::Directory:
        return QStringLiteral("Directory");
    case FileType::SymbolicLink:
        return QStringLiteral("SymbolicLink");
    case FileType::CharacterSpecial:
        return QStringLiteral("CharacterSpecial");
    case FileType::BlockSpecial:
        return QStringLiteral("BlockSpecial");
    case FileType::Socket:
        return QStringLiteral("Socket");
    // Without a default label, compilers can warn about an enumerator that lacks a case. Unknown,
    // like a value outside the enumeration, reaches the final return.
    case FileType::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

} // namespace zembo
