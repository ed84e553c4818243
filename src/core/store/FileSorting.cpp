#include "store/FileSorting.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace zembo {

namespace {

inline bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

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

// The name as case-folded code points: the form names are compared in.
std::u32string foldKey(QStringView s)
{
    std::u32string out;
    out.reserve(size_t(s.size()));
    qsizetype i = 0;
    while (i < s.size())
        out.push_back(foldedAt(s, i));
    return out;
}

int naturalCompareFolded(const std::u32string &a, const std::u32string &b)
{
    size_t i = 0, j = 0;
    const size_t n = a.size(), m = b.size();
    while (i < n && j < m) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            // Compare the two digit runs by value: skip leading zeros, then the longer run
            // is larger, else the first differing digit decides.
            while (i < n && a[i] == U'0')
                ++i;
            while (j < m && b[j] == U'0')
                ++j;
            size_t ei = i, ej = j;
            while (ei < n && isAsciiDigit(a[ei]))
                ++ei;
            while (ej < m && isAsciiDigit(b[ej]))
                ++ej;
            if (ei - i != ej - j)
                return (ei - i) < (ej - j) ? -1 : 1;
            for (; i < ei; ++i, ++j) {
                if (a[i] != b[j])
                    return a[i] < b[j] ? -1 : 1;
            }
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < n)
        return 1;
    if (j < m)
        return -1;
    return 0;
}

} // namespace

int naturalCompare(QStringView a, QStringView b)
{
    return naturalCompareFolded(foldKey(a), foldKey(b));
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
    // The keys compareFileInfos would derive on every comparison are derived once per
    // record; the ordering is the same.
    const QList<FileInfoPtr> &src = list;
    const qsizetype n = src.size();
    std::vector<std::u32string> primary, secondary;
    std::vector<qint64> numbers;
    std::vector<char> folders;
    folders.reserve(size_t(n));
    for (const FileInfoPtr &f : src)
        folders.push_back(f->isFolder);
    const int criteria = prefs.sortCriteria;
    switch (criteria) {
    case ListingPreferences::Name:
        primary.reserve(size_t(n));
        for (const FileInfoPtr &f : src)
            primary.push_back(foldKey(f->sortName()));
        break;
    case ListingPreferences::Extension:
        primary.reserve(size_t(n));
        secondary.reserve(size_t(n));
        for (const FileInfoPtr &f : src) {
            primary.push_back(foldKey(fileExtension(f->fileName)));
            secondary.push_back(foldKey(f->fileName));
        }
        break;
    case ListingPreferences::Date:
        numbers.reserve(size_t(n));
        for (const FileInfoPtr &f : src)
            numbers.push_back(f->modificationDate.isValid() ? f->modificationDate.toMSecsSinceEpoch()
                                                            : std::numeric_limits<qint64>::min());
        break;
    default:
        break;
    }
    const bool ascending = prefs.sortOrder == 0;
    auto compare = [&](qsizetype a, qsizetype b) -> int {
        if (prefs.foldersOnTop && folders[size_t(a)] != folders[size_t(b)])
            return folders[size_t(a)] ? -1 : 1;
        int r = 0;
        switch (criteria) {
        case ListingPreferences::Name:
            r = naturalCompareFolded(primary[size_t(a)], primary[size_t(b)]);
            break;
        case ListingPreferences::Extension:
            r = naturalCompareFolded(primary[size_t(a)], primary[size_t(b)]);
            if (r == 0)
                return naturalCompareFolded(secondary[size_t(a)], secondary[size_t(b)]);
            break;
        case ListingPreferences::Size: {
            const quint64 sa = src[a]->fileSize, sb = src[b]->fileSize;
            r = sa == sb ? 0 : (sa < sb ? -1 : 1);
            break;
        }
        case ListingPreferences::Date:
            r = numbers[size_t(a)] == numbers[size_t(b)] ? 0 : (numbers[size_t(a)] < numbers[size_t(b)] ? -1 : 1);
            break;
        default:
            return 0;
        }
        return ascending ? r : -r;
    };
    std::vector<qsizetype> order(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return compare(a, b) < 0; });
    QList<FileInfoPtr> sorted;
    sorted.reserve(n);
    for (qsizetype i : order)
        sorted.append(src[i]);
    list = std::move(sorted);
}

} // namespace zembo
