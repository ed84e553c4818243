#include "local/FoldedNameIndex.h"

#include "core/types/MimeTypes.h"
#include "store/SearchMatcher.h"

#include <QHash>

#include <cstring>

namespace zembo {

namespace {

bool isAsciiText(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

FoldedNameIndex::FoldedNameIndex(const QList<FileInfoPtr> &files) : m_files(files)
{
    const auto n = std::size_t(files.size());
    m_starts.reserve(n + 1);
    m_flags.reserve(n);
    qsizetype total = 0;
    for (const FileInfoPtr &entry : files)
        total += entry->fileName.size();
    m_text.reserve(total);
    MimeTypes *types = MimeTypes::sharedInstance();
    QHash<QString, bool> audioExtensions;
    for (std::size_t i = 0; i < n; ++i) {
        const fileInfo &entry = *files.at(qsizetype(i));
        m_starts.push_back(m_text.size());
        const QString &name = entry.fileName;
        if (isAsciiText(name)) {
            // An ASCII name folds to its letters lower-cased.
            const qsizetype at = m_text.size();
            m_text.append(name);
            QChar *out = m_text.data() + at;
            for (qsizetype k = 0; k < name.size(); ++k) {
                const char16_t c = out[k].unicode();
                if (c >= u'A' && c <= u'Z')
                    out[k] = QChar(char16_t(c + (u'a' - u'A')));
            }
        } else {
            m_text.append(SearchMatcher::foldForSearch(name));
        }
        m_flags.push_back(entry.isFolder ? Folder : 0);
        bool audio = entry.fileType.startsWith(QLatin1String("audio/"));
        if (!audio && entry.fileType.isEmpty() && types) {
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            if (dot >= 0) {
                const QString ext = name.mid(dot + 1).toLower();
                auto known = audioExtensions.constFind(ext);
                if (known == audioExtensions.constEnd())
                    known = audioExtensions.insert(
                        ext, types->mimeTypeForExtension(ext).startsWith(QLatin1String("audio/")));
                audio = *known;
            }
        }
        if (audio)
            m_audio.push_back(std::uint32_t(i));
    }
    m_starts.push_back(m_text.size());
}

std::vector<std::uint32_t> FoldedNameIndex::containing(QStringView foldedText) const
{
    std::vector<std::uint32_t> hits;
    const auto n = std::size_t(m_files.size());
    if (foldedText.isEmpty()) {
        hits.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            hits[i] = std::uint32_t(i);
        return hits;
    }
    // One byte search over the whole buffer: a hit counts when it starts on a code unit and
    // lies inside one name; then the search goes on in the next name.
    const auto *bytes = reinterpret_cast<const char *>(m_text.constData());
    const std::size_t size = std::size_t(m_text.size()) * sizeof(char16_t);
    const auto *needle = reinterpret_cast<const char *>(foldedText.data());
    const std::size_t needleSize = std::size_t(foldedText.size()) * sizeof(char16_t);
    std::size_t from = 0;
    std::size_t entry = 0;
    while (from + needleSize <= size && entry < n) {
        const void *found = ::memmem(bytes + from, size - from, needle, needleSize);
        if (!found)
            break;
        const std::size_t at = std::size_t(static_cast<const char *>(found) - bytes);
        if (at % sizeof(char16_t)) {
            from = at + 1;
            continue;
        }
        const auto unit = qsizetype(at / sizeof(char16_t));
        while (m_starts[entry + 1] <= unit)
            ++entry;
        if (unit + foldedText.size() <= m_starts[entry + 1]) {
            hits.push_back(std::uint32_t(entry));
            ++entry;
            from = std::size_t(m_starts[std::min(entry, n)]) * sizeof(char16_t);
        } else {
            from = at + sizeof(char16_t);
        }
    }
    return hits;
}

} // namespace zembo
