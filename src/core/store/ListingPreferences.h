#pragma once

#include <QString>

namespace zembo {

// The user preferences that drive sorting, grouping and searching of a listing.
struct ListingPreferences
{
    enum SortCriteria { Name = 0, Extension = 1, Size = 2, Date = 3 };

    int sortCriteria = Name; // `SortCriteria`
    int sortOrder = 0;       // `SortOrder`: 0 ascending, anything else descending
    bool foldersOnTop = true;  // `FoldersOnTop`
    bool fileGrouping = true;  // `FileGrouping`
    QString searchStringFormat = QStringLiteral("Simple"); // `SearchStringFormat`
};

} // namespace zembo
