#include "local/FoldedNameIndex.h"

#include "core/types/MimeTypes.h"
#include "store/SearchMatcher.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zembo {

namespace {

// Extensions looked up by the text they are seen in, without making a string of each.
struct ExtensionHash
{
    using is_transparent = void;
    std::size_t operator()(std::u16string_view text) const { return std::hash<std::u16string_view>{}(text); }
};

} // namespace

FoldedNameIndex::FoldedNameIndex(const QList<FileInfoPtr> &files) : m_files(files)
{
    const auto n = std::size_t(files.size());
    m_starts.reserve(n + 1);
    m_flags.reserve(n);
    // The buffer grows by doubling from room for names of average length, and is cut to what
    // was written at the end.
    m_text.resize(qsizetype(n) * 24);
    qsizetype used = 0;
    MimeTypes *types = MimeTypes::sharedInstance();
    std::unordered_map<std::u16string, bool, ExtensionHash, std::equal_to<>> audioExtensions;
    for (std::size_t i = 0; i < n; ++i) {
        const fileInfo &entry = *files.at(qsizetype(i));
        m_starts.push_back(used);
        const QString &name = entry.fileName;
        const qsizetype length = name.size();
        if (m_text.size() < used + length)
            m_text.resize(std::max(used + length, m_text.size() * 2));
        // An ASCII name folds to its letters lower-cased, written straight into the buffer;
        // any other is folded as a search folds its text.
        const char16_t *in = reinterpret_cast<const char16_t *>(name.constData());
        char16_t *out = reinterpret_cast<char16_t *>(m_text.data()) + used;
        bool ascii = true;
        for (qsizetype k = 0; k < length; ++k) {
            const char16_t c = in[k];
            ascii = ascii && c < 0x80;
            out[k] = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
        }
        if (ascii) {
            used += length;
        } else {
            const QString folded = SearchMatcher::foldForSearch(name);
            m_text.resize(used);
            m_text.append(folded);
            used = m_text.size();
        }
        m_flags.push_back(entry.isFolder ? Folder : 0);
        bool audio = entry.fileType.startsWith(QLatin1String("audio/"));
        if (!audio && entry.fileType.isEmpty() && types) {
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            if (dot >= 0) {
                // The extension lower-cased: of an ASCII name, as just written.
                const QString lowered = ascii ? QString() : name.mid(dot + 1).toLower();
                const std::u16string_view ext =
                    ascii ? std::u16string_view(out + dot + 1, std::size_t(length - dot - 1))
                          : std::u16string_view(reinterpret_cast<const char16_t *>(lowered.constData()),
                                                std::size_t(lowered.size()));
                auto known = audioExtensions.find(ext);
                if (known == audioExtensions.end()) {
                    const QString type =
                        types->mimeTypeForExtension(QString::fromUtf16(ext.data(), qsizetype(ext.size())));
                    known =
                        audioExtensions.emplace(std::u16string(ext), type.startsWith(QLatin1String("audio/")))
                            .first;
                }
                audio = known->second;
            }
        }
        if (audio)
            m_audio.push_back(std::uint32_t(i));
    }
    m_text.resize(used);
    m_starts.push_back(used);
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
