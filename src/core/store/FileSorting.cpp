#include "store/FileSorting.h"

#include <algorithm>

namespace zembo {

namespace {

inline bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

inline char32_t foldedAt(QStringView s, qsizetype &i)
{
    const char16_t c = s[i].unicode();
    if (c < 0x80) {
        ++i;
        return (c >= u'A' && c <= u'Z') ? char32_t(c + 32) : char32_t(c);
    }
    char32_t code = c;
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
        code = QChar::surrogateToUcs4(c, s[i + 1].unicode());
        i += 2;
    } else {
        ++i;
    }
    return QChar::toCaseFolded(code);
}

inline int sign(int v) { return (v > 0) - (v < 0); }

} // namespace

int naturalCompare(QStringView a, QStringView b)
{
    qsizetype i = 0, j = 0;
    const qsizetype n = a.size(), m = b.size();
    while (i < n && j < m) {
        if (isAsciiDigit(a[i].unicode()) && isAsciiDigit(b[j].unicode())) {
            // Compare the two digit runs by value: skip leading zeros, then the longer run
            // is larger, else the first differing digit decides.
            while (i < n && a[i] == u'0')
                ++i;
            while (j < m && b[j] == u'0')
                ++j;
            qsizetype ei = i, ej = j;
            while (ei < n && isAsciiDigit(a[ei].unicode()))
                ++ei;
            while (ej < m && isAsciiDigit(b[ej].unicode()))
                ++ej;
            if (ei - i != ej - j)
                return (ei - i) < (ej - j) ? -1 : 1;
            for (; i < ei; ++i, ++j) {
                if (a[i] != b[j])
                    return a[i].unicode() < b[j].unicode() ? -1 : 1;
            }
            continue;
        }
        const char32_t ca = foldedAt(a, i);
        const char32_t cb = foldedAt(b, j);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (i < n)
        return 1;
    if (j < m)
        return -1;
    return 0;
}

QStringView fileExtension(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QStringView() : name.mid(dot + 1);
}

int compareFileInfos(const fileInfo &first, const fileInfo &second, const ListingPreferences &prefs)
{
    if (prefs.foldersOnTop && first.isFolder != second.isFolder)
        return first.isFolder ? -1 : 1;
    const bool ascending = prefs.sortOrder == 0;
    switch (prefs.sortCriteria) {
    case ListingPreferences::Name: {
        const int r = naturalCompare(first.sortName(), second.sortName());
        return ascending ? r : -r;
    }
    case ListingPreferences::Extension: {
        const int r = naturalCompare(fileExtension(first.fileName), fileExtension(second.fileName));
        if (r != 0)
            return ascending ? r : -r;
        return naturalCompare(first.fileName, second.fileName);
    }
    case ListingPreferences::Size: {
        if (first.fileSize == second.fileSize)
            return 0;
        const int r = first.fileSize < second.fileSize ? -1 : 1;
        return ascending ? r : -r;
    }
    case ListingPreferences::Date: {
        const QDateTime &a = first.modificationDate;
        const QDateTime &b = second.modificationDate;
        int r;
        if (!a.isValid() || !b.isValid())
            r = int(a.isValid()) - int(b.isValid());
        else
            r = sign(int(a.toMSecsSinceEpoch() > b.toMSecsSinceEpoch()) -
                     int(a.toMSecsSinceEpoch() < b.toMSecsSinceEpoch()));
        return ascending ? r : -r;
    }
    default:
        return 0;
    }
}

void sortFileInfos(QList<FileInfoPtr> &list, const ListingPreferences &prefs)
{
    std::stable_sort(list.begin(), list.end(), [&prefs](const FileInfoPtr &a, const FileInfoPtr &b) {
        return compareFileInfos(*a, *b, prefs) < 0;
    });
}

} // namespace zembo
