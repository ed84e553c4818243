#pragma once

#include <QString>

namespace zembo {

// Section titles of a grouped listing, before any string-table lookup.

// The first character of the name, upper-cased; "#" when that holds no upper-case letter.
QString letterSectionTitle(const QString &name);

// The extension upper-cased; "Without Extensions" for a name without one (or ending in ".").
QString extensionSectionTitle(const QString &fileName);

// The size class of a size in bytes, by decimal bounds.
const char *sizeClassTitle(quint64 size);

} // namespace zembo
