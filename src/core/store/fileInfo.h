#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QUrl>

#include <memory>

namespace zembo {

// One listed file or folder. Records are shared by reference between a store's `files`
// (or `filteredFiles`) and its `sections`, so an edit through one is seen through the other.
// An empty text, an invalid date or a false flag stands for a key the record does not carry.
struct fileInfo
{
    QString fileName;    // last path component
    QString displayName; // the name shown and sorted on; falls back to fileName when empty
    QString filePath;    // absolute local path, or the path part of a remote URL
    QUrl fileURL;
    QString fileType;     // MIME type; "folder/folder" for folders
    quint64 fileSize = 0; // a missing size reads as 0
    QDateTime modificationDate;
    QImage fileIcon;
    // The flags side by side: a listing of a million records keeps a million of these.
    bool isFolder = false;
    bool sizeUnknown = false; // the store could not read the size: shown empty, not as 0
    bool hasImage = false;
    bool isQueued = false;
    QString fileTitle;
    QString fileArtist;
    QString fileAlbum;
    QUrl publicURL;
    QString fileID;      // the service's object id (Box)
    QString fileBoxType; // the service's object kind (Box)
    QString fileETag;    // the version of the file the service listed (Box)

    const QString &sortName() const { return displayName.isEmpty() ? fileName : displayName; }
};

using FileInfoPtr = std::shared_ptr<fileInfo>;

} // namespace zembo
