#pragma once

#include "store/ListingPreferences.h"
#include "store/fileInfo.h"

#include <QList>
#include <QStringView>

namespace zembo {

// Listing order. All comparisons answer -1 (first before second), 0 (same) or 1.

// Ignores case; runs of ASCII digits compare by numeric value (file2 before file10);
// character by character otherwise, without locale rules.
int naturalCompare(QStringView a, QStringView b);

// The text after the last "." of a name; empty when there is none.
QStringView fileExtension(QStringView name);

// The listing's sort function under the given preferences. Folders go on top when asked;
// criteria outside 0 to 3 answer "same" for every pair; a record without a date sorts as
// older than every dated one.
int compareFileInfos(const fileInfo &first, const fileInfo &second, const ListingPreferences &prefs);

// Stable sort of a listing with compareFileInfos.
void sortFileInfos(QList<FileInfoPtr> &list, const ListingPreferences &prefs);

} // namespace zembo
