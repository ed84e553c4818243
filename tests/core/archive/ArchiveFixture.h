#pragma once

#include "core/archive/archiveEntry.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace zembo::test {

// A source tree with hostile member names and the archives made of it by the real tools,
// built once per test program.
class ArchiveFixture
{
public:
    static ArchiveFixture &shared();

    QString root() const { return m_dir.path(); }
    // The tree the archives hold.
    QString source() const { return m_dir.path() + QStringLiteral("/src"); }
    // Archives by kind: "zip", "7z", "tar", "tar.gz", "tar.bz2", "tar.xz", "tar.zst", "deb",
    // "zip-P", "zip-aes", "7z-p" (password "pw", header encryption).
    // Made on first use.
    QString archive(const QString &kind);
    // Names of the source tree that 7z cannot carry (a newline, bytes that are no UTF-8).
    static QList<QByteArray> hostileNames();
    static QList<QByteArray> plainNames();

    // The oracle's listing: stored name bytes to size (-1: a link).
    static QMap<QByteArray, qint64> oracleListing(const QString &kind, const QString &archive);
    static QMap<QByteArray, qint64> listingOf(const std::vector<archiveEntry> &entries);

    // The target of the symbolic link at path (empty when it is none).
    static QByteArray linkTarget(const QString &path);

    // A fresh folder below the fixture's root.
    QString freshFolder(const QString &name) const;
    // True when the tools the fixture needs are there (fails in CI, skips elsewhere).
    bool ready() const { return m_ready; }

private:
    ArchiveFixture();
    ~ArchiveFixture();
    void build();

    QTemporaryDir m_dir;
    QMap<QString, QString> m_archives;
    bool m_ready = false;
};

} // namespace zembo::test
