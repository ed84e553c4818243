#pragma once

#include <QString>

namespace zembo {

// The user preferences that drive listing, sorting, grouping and searching of a folder.
struct ListingPreferences
{
    enum SortCriteria { Name = 0, Extension = 1, Size = 2, Date = 3 };

    int sortCriteria = Name;  // `SortCriteria`
    int sortOrder = 0;        // `SortOrder`: 0 ascending, anything else descending
    bool foldersOnTop = true; // `FoldersOnTop`
    bool fileGrouping = true; // `FileGrouping`
    QString searchStringFormat = QStringLiteral("Simple"); // `SearchStringFormat`
    bool showHiddenFiles = false; // `ShowHiddenFiles`: names beginning with "." are listed
    bool showAppNames = false;    // `ShowAppNames`: application folders show the application's name
    bool showSongTitles = false;  // `ShowSongTitles`: audio files are found by title, artist, album
    bool showThumbnails = false;  // `ShowThumbnails`
    qint64 maxImageSizeForThumbnailing = 1000000; // `MaximumImageSizeForThumbnailing`, bytes
    bool useTrash = true;                         // `UseTrash`: a local delete moves items into the trash
};

} // namespace zembo
