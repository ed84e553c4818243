#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zembo {

// Reads the file list out of the folder page a FlashAir card serves: the statements of the
// page's script that build the array `wlansd` are parsed, never run. Accepted:
//   wlansd[N]="dir,name,size,attr,date,time";   (or '...')
//   wlansd.push("dir,name,size,attr,date,time");
//   wlansd.push({"r_uri":"dir","fname":"name","fsize":size,"attr":a,"fdate":d,"ftime":t});
//   wlansd = new Array();   (starts the array anew)
// JavaScript string escapes are decoded. The order is the array's: by index, a later
// assignment winning, holes skipped, pushes appended after the highest index so far.
// QtCore only; fed by outside input, so every size is bounded.
class FlashAirPageParser
{
public:
    // One file entry of the page.
    struct Entry
    {
        QString directory; // the folder as the card writes it
        QString name;
        quint64 size = 0;
        int attribute = 0; // FAT attribute byte
        int date = 0;      // FAT date
        int time = 0;      // FAT time
    };

    struct Result
    {
        QList<Entry> entries;
        QStringList malformed; // entries that could not be read (skipped), as written
        bool hasArray = false; // the page builds `wlansd` at all
    };

    static constexpr int kMaxEntries = 100000;

    // `folder`: the path that was asked for ("/DCIM/100__TSB/"), so that a name is the text
    // between the folder and the four numbers at the end, commas included.
    static Result parse(const QByteArray &page, const QString &folder);

    // Reads one "dir,name,size,attr,date,time" entry; nothing when it is malformed.
    static std::optional<Entry> parseEntry(const QString &entry, const QString &folder);

    // The local date and time of FAT date and time fields (day bits 0-4, month 5-8, year
    // 1980 + bits 9-15; seconds / 2 bits 0-4, minutes 5-10, hours 11-15); invalid when a
    // field is out of range.
    static QDateTime fatDateTime(int date, int time);
};

} // namespace zembo
