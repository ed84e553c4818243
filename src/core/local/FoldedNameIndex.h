#pragma once

#include "store/fileInfo.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace zembo {

// A listing's names folded for search (SearchMatcher::foldForSearch) one after the other in
// one buffer, with where each starts and a few flags: a search as you type reads this block
// instead of visiting every record. It keeps a shallow copy of the listing it was made from,
// so any change to that listing (which detaches its storage) makes isFor() answer false.
// Made on any thread from records no one changes meanwhile; const afterwards.
class FoldedNameIndex
{
public:
    explicit FoldedNameIndex(const QList<FileInfoPtr> &files);

    // Whether this index was made from exactly this listing, unchanged since.
    bool isFor(const QList<FileInfoPtr> &files) const
    {
        return m_files.size() == files.size() && m_files.constData() == files.constData();
    }
    qsizetype size() const { return m_files.size(); }
    const FileInfoPtr &entry(qsizetype i) const { return m_files.at(i); }
    bool isFolder(qsizetype i) const { return m_flags[std::size_t(i)] & Folder; }
    QStringView folded(qsizetype i) const
    {
        return QStringView(m_text).mid(m_starts[std::size_t(i)],
                                       m_starts[std::size_t(i) + 1] - m_starts[std::size_t(i)]);
    }
    // The entries whose folded name contains the folded text, in listing order.
    std::vector<std::uint32_t> containing(QStringView foldedText) const;
    // The entries that are or may become typed as audio (typed so already, or untyped with an
    // audio extension, which the table types them by), in listing order.
    const std::vector<std::uint32_t> &audioCandidates() const { return m_audio; }

private:
    enum Flag : std::uint8_t { Folder = 1 };

    QList<FileInfoPtr> m_files;
    QString m_text;
    std::vector<qsizetype> m_starts; // size() + 1
    std::vector<std::uint8_t> m_flags;
    std::vector<std::uint32_t> m_audio;
};

} // namespace zembo
