#pragma once

#include <QByteArray>
#include <QString>

namespace zembo {

// The device's photo library on Linux: the mobile user's XDG pictures folder for pictures and
// XDG videos folder for videos. A file is added as a byte-for-byte copy under a free name, made
// for the mobile user. Blocking: call it on a worker.
class PhotoLibrary
{
public:
    enum class Kind { Picture, Video };

    // The copy's path, or an empty string with the reason in *error. The path is the bytes the
    // system sees (a name need not be UTF-8); the copy is named by its text.
    static QString addFileToLibrary(const QByteArray &path, QString *error, Kind kind = Kind::Picture);
};

} // namespace zembo
