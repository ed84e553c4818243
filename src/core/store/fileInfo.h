#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QUrl>

#include <memory>

namespace zembo {

// What few records carry: a thumbnail, song tags, a service's public link and object ids.
// Kept apart from the record so that a listing of a million plain members does not pay for it.
struct fileInfoExtras
{
    QImage fileIcon;
    QString fileTitle;
    QString fileArtist;
    QString fileAlbum;
    QUrl publicURL;
    QString fileID;      // the service's object id (Box)
    QString fileBoxType; // the service's object kind (Box)
    QString fileETag;    // the version of the file the service listed (Box)
};

// The extras of one record, made on the first edit; a copied record has a copy of its own.
class fileInfoExtrasSlot
{
public:
    fileInfoExtrasSlot() = default;
    fileInfoExtrasSlot(const fileInfoExtrasSlot &other)
        : m_extras(other.m_extras ? std::make_unique<fileInfoExtras>(*other.m_extras) : nullptr)
    {}
    fileInfoExtrasSlot &operator=(const fileInfoExtrasSlot &other)
    {
        if (this != &other)
            m_extras = other.m_extras ? std::make_unique<fileInfoExtras>(*other.m_extras) : nullptr;
        return *this;
    }
    fileInfoExtrasSlot(fileInfoExtrasSlot &&) noexcept = default;
    fileInfoExtrasSlot &operator=(fileInfoExtrasSlot &&) noexcept = default;

    const fileInfoExtras &get() const
    {
        static const fileInfoExtras none;
        return m_extras ? *m_extras : none;
    }
    fileInfoExtras &edit()
    {
        if (!m_extras)
            m_extras = std::make_unique<fileInfoExtras>();
        return *m_extras;
    }

private:
    std::unique_ptr<fileInfoExtras> m_extras;
};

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
    // The flags side by side: a listing of a million records keeps a million of these.
    bool isFolder = false;
    bool sizeUnknown = false; // the store could not read the size: shown empty, not as 0
    bool hasImage = false;
    bool isQueued = false;

    const QString &sortName() const { return displayName.isEmpty() ? fileName : displayName; }
    // The rarely carried fields: empty ones for a record that has none.
    const fileInfoExtras &extras() const { return m_extras.get(); }
    // The same, made on the first edit.
    fileInfoExtras &editExtras() { return m_extras.edit(); }

private:
    fileInfoExtrasSlot m_extras;
};

using FileInfoPtr = std::shared_ptr<fileInfo>;

} // namespace zembo
