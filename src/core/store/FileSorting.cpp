#include "store/FileSorting.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace zembo {

namespace {

inline bool isAsciiDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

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

inline int sign(int v)
{
    return (v > 0) - (v < 0);
}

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

namespace {

// The listing sort orders records by a key of "fields", compared lexicographically, that
// orders exactly like compareFileInfos; ties are broken by the input position, which is
// what a stable sort does. Text keys are sorted most significant chunk first: records are
// sorted by their first chunk of fields, then each run of equal chunks by the next one.
// A record's fields are made once, as its runs need them, by a cursor that resumes where
// the last chunk ended: no key is stored whole, and a comparison only looks at two chunks
// held in the sorted items themselves.
//
// A field is 21 bits wide, so three fit into a 64-bit word and six into a chunk. 0 marks
// the end of a key, 1 the end of a part of it; the characters of a name take 2 and up.
constexpr int kFieldBits = 21;
constexpr quint32 kFieldMax = (1u << kFieldBits) - 1;
constexpr quint32 kEndOfPart = 1;
constexpr quint32 kFirstToken = 2;
constexpr quint32 kTokenMax = kFieldMax - 1 - kFirstToken; // the largest token that fits
constexpr int kFieldsPerChunk = 6;
constexpr quint64 kNotFolderBit = quint64(1) << 63; // above the three fields of a word
// A run of digits is written as this marker (a value among the digits' own, so that a run
// compares with any other character as its first digit would), the count of its digits
// without leading zeros and those digits; two runs then compare by value.
constexpr char32_t kDigitRunMarker = U'0';

struct SortItem
{
    quint64 high = 0;
    quint64 low = 0;
    quint32 index = 0;

    bool sameChunk(const SortItem &o) const { return high == o.high && low == o.low; }
    bool operator<(const SortItem &o) const
    {
        if (high != o.high)
            return high < o.high;
        if (low != o.low)
            return low < o.low;
        return index < o.index;
    }
};

// A chunk whose last field is 0 holds the end of its key: equal chunks there are equal keys.
inline bool endsKey(const SortItem &item)
{
    return (item.low & kFieldMax) == 0;
}

// Up to two parts of a record's key, each a text with its direction.
struct KeyParts
{
    QStringView text[2];
    bool descending[2] = {false, false};
    int count = 0;
};

// Where a record's key has been written up to. Digits are ASCII, and no other character
// folds to one, so digit runs are found in the text as it stands.
class KeyCursor
{
public:
    quint32 next(const KeyParts &parts)
    {
        if (m_part >= parts.count)
            return 0;
        const bool mirrored = parts.descending[m_part];
        const quint32 field = nextInPart(parts.text[m_part]);
        return mirrored ? kFieldMax + 1 - field : field;
    }

private:
    enum Phase : quint8 { Text, Count, Digits };

    static quint32 token(char32_t c) { return quint32(c) + kFirstToken; }

    quint32 nextInPart(QStringView s)
    {
        switch (m_phase) {
        case Count:
            // A count too large for one field is written as full fields and a remainder:
            // comparing two counts stays comparing their values.
            if (m_count >= kTokenMax) {
                m_count -= kTokenMax;
                return token(kTokenMax);
            }
            m_phase = m_pos < m_runEnd ? Digits : Text;
            return token(char32_t(m_count));
        case Digits: {
            const char16_t digit = s[m_pos].unicode();
            if (++m_pos == m_runEnd)
                m_phase = Text;
            return token(digit);
        }
        case Text:
            break;
        }
        if (m_pos >= s.size()) {
            ++m_part;
            m_pos = 0;
            return kEndOfPart;
        }
        if (!isAsciiDigit(s[m_pos].unicode()))
            return token(foldedAt(s, m_pos));
        while (m_pos < s.size() && s[m_pos] == u'0')
            ++m_pos;
        m_runEnd = m_pos;
        while (m_runEnd < s.size() && isAsciiDigit(s[m_runEnd].unicode()))
            ++m_runEnd;
        m_count = quint64(m_runEnd - m_pos);
        m_phase = Count;
        return token(kDigitRunMarker);
    }

    qsizetype m_pos = 0;
    qsizetype m_runEnd = 0;
    quint64 m_count = 0;
    quint8 m_part = 0;
    Phase m_phase = Text;
};

KeyParts keyParts(const fileInfo &f, bool byName, bool descending)
{
    KeyParts parts;
    if (byName) {
        parts.text[0] = f.sortName();
        parts.descending[0] = descending;
        parts.count = 1;
    } else {
        // Equal extensions fall back to the whole names, always ascending.
        parts.text[0] = fileExtension(f.fileName);
        parts.descending[0] = descending;
        parts.text[1] = f.fileName;
        parts.count = 2;
    }
    return parts;
}

void sortByTextKeys(std::vector<SortItem> &items, const QList<FileInfoPtr> &src, bool byName, bool descending,
                    bool foldersOnTop)
{
    std::vector<KeyCursor> cursors(items.size());
    struct Range
    {
        size_t begin, end;
    };
    std::vector<Range> pending{{0, items.size()}};
    bool first = true;
    while (!pending.empty()) {
        const Range r = pending.back();
        pending.pop_back();
        for (size_t k = r.begin; k < r.end; ++k) {
            SortItem &item = items[k];
            const fileInfo &f = *src[item.index];
            const KeyParts parts = keyParts(f, byName, descending);
            KeyCursor &cursor = cursors[item.index];
            quint64 words[2] = {0, 0};
            for (int i = 0; i < kFieldsPerChunk; ++i)
                words[i / 3] = (words[i / 3] << kFieldBits) | cursor.next(parts);
            item.high = words[0];
            item.low = words[1];
            // Folders on top: the first chunk carries the rank, so that no later run mixes them.
            if (first && foldersOnTop && !f.isFolder)
                item.high |= kNotFolderBit;
        }
        first = false;
        std::sort(items.begin() + qsizetype(r.begin), items.begin() + qsizetype(r.end));
        for (size_t k = r.begin; k < r.end;) {
            size_t run = k + 1;
            while (run < r.end && items[run].sameChunk(items[k]))
                ++run;
            if (run - k > 1 && !endsKey(items[k]))
                pending.push_back({k, run});
            k = run;
        }
    }
}

} // namespace

void sortFileInfos(QList<FileInfoPtr> &list, const ListingPreferences &prefs)
{
    // Read through a const view: a list shared with another is not copied before the end.
    const QList<FileInfoPtr> &src = list;
    const qsizetype n = src.size();
    if (n < 2)
        return;
    const int criteria = prefs.sortCriteria;
    const bool descending = prefs.sortOrder != 0;
    std::vector<SortItem> items(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        items[size_t(i)].index = quint32(i);

    if (criteria == ListingPreferences::Name || criteria == ListingPreferences::Extension) {
        sortByTextKeys(items, src, criteria == ListingPreferences::Name, descending, prefs.foldersOnTop);
    } else {
        for (SortItem &item : items) {
            const fileInfo &f = *src[item.index];
            item.high = prefs.foldersOnTop && !f.isFolder ? 1 : 0;
            quint64 key = 0;
            if (criteria == ListingPreferences::Size) {
                key = f.fileSize;
            } else if (criteria == ListingPreferences::Date) {
                // Undated records are older than every dated one; the sign bit is flipped so
                // that the signed order becomes the unsigned one.
                const qint64 msecs = f.modificationDate.isValid() ? f.modificationDate.toMSecsSinceEpoch()
                                                                  : std::numeric_limits<qint64>::min();
                key = quint64(msecs) ^ (quint64(1) << 63);
            }
            // Unknown criteria leave every key 0: only the rank and the input order count.
            item.low = descending ? ~key : key;
        }
        std::sort(items.begin(), items.end());
    }

    QList<FileInfoPtr> sorted;
    sorted.reserve(n);
    if (list.isDetached()) {
        FileInfoPtr *records = list.data();
        for (const SortItem &item : items)
            sorted.append(std::move(records[item.index]));
    } else {
        for (const SortItem &item : items)
            sorted.append(src[item.index]);
    }
    list = std::move(sorted);
}

} // namespace zembo
