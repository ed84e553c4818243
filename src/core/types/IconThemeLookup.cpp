/*
 * Turns an icon name into a file path by probing the disk; the lookup keeps no result between
 * calls. candidates() gathers the files that exist, going through themeChain() and iconRoots(),
 * and stops at the first theme that yields a file. findIcon and findFixedIconUpTo then pick from
 * that list by size. The order of the list matters, since both keep the earlier of two equally
 * good files.
 */
#include "core/types/IconThemeLookup.h"

#include "core/types/DesktopFile.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QStandardPaths>

#include <climits>
#include <cstdlib>

namespace zembo {

namespace {

struct Candidate
{
    QString file;
    int size = 0;
    bool scalable = false;
};

QStringList themeChain()
{
    QStringList themes;
    const QString current = QIcon::themeName();
    if (!current.isEmpty() && current != QStringLiteral("hicolor"))
        themes << current;
    themes << QStringLiteral("hicolor");
    return themes;
}

// A theme folder adds at most one file, tried in the order .png, .svg, .xpm. Hits from several
// roots are merged within one theme, but once the current theme has a hit, hicolor is not
// consulted.
QList<Candidate> candidates(const QString &name)
{
    static const QStringList extensions{QStringLiteral(".png"), QStringLiteral(".svg"),
                                        QStringLiteral(".xpm")};
    QList<Candidate> found;
    for (const QString &theme : themeChain()) {
        for (const QString &root : IconThemeLookup::iconRoots()) {
            const QString themeDir = root + u'/' + theme;
            const std::optional<DesktopFile> index =
                DesktopFile::read(themeDir + QStringLiteral("/index.theme"));
            if (!index)
                continue;
            for (const QString &dir :
                 index->valueList(QStringLiteral("Icon Theme"), QStringLiteral("Directories"), u',')) {
                for (const QString &ext : extensions) {
                    const QString file = themeDir + u'/' + dir + u'/' + name + ext;
                    if (!QFileInfo(file).isFile())
                        continue;
                    Candidate c;
                    c.file = file;
                    c.size = index->value(dir, QStringLiteral("Size")).toInt();
                    c.scalable = index->value(dir, QStringLiteral("Type")) == QStringLiteral("Scalable") ||
                                 ext == QStringLiteral(".svg");
                    found.append(c);
                    break;
                }
            }
        }
        if (!found.isEmpty())
            return found;
    }
    // Pixmaps have no index to give a size, so they carry 0: findFixedIconUpTo skips them and
    // findIcon ranks a .png by its full distance from 0.
    for (const QString &ext : extensions) {
        const QString file = QStringLiteral("/usr/share/pixmaps/") + name + ext;
        if (QFileInfo(file).isFile())
            found.append({file, 0, ext == QStringLiteral(".svg")});
    }
    return found;
}

} // namespace

QStringList IconThemeLookup::iconRoots()
{
    QStringList roots;
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        roots << data + QStringLiteral("/icons");
    return roots;
}

QString IconThemeLookup::findIcon(const QString &name, int wantedSize)
{
    QString best;
    int bestDistance = INT_MAX;
    for (const Candidate &c : candidates(name)) {
        // Wanted 48: a fixed 64 scores 32 and a fixed 32 scores 33, so the larger wins a tie. The
        // nearest inexact size, 49, scores 2, so a scalable file at 1 beats it.
        const int distance =
            c.scalable ? 1 : std::abs(c.size - wantedSize) * 2 + (c.size < wantedSize ? 1 : 0);
        // An exact fixed size ends the search, even when a scalable file came earlier.
        if (c.size == wantedSize && !c.scalable)
            return c.file;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = c.file;
        }
    }
    return best;
}

QString IconThemeLookup::findFixedIconUpTo(const QString &name, int maxSize)
{
    QString best;
    int bestSize = 0;
    for (const Candidate &c : candidates(name)) {
        if (!c.scalable && c.size > bestSize && c.size <= maxSize) {
            bestSize = c.size;
            best = c.file;
        }
    }
    return best;
}

} // namespace zembo
