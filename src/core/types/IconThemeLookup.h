#pragma once

#include <QString>
#include <QStringList>

namespace zembo {

// Finds the file of a named icon in the freedesktop icon themes (the user's and the system's
// icons folders, the current theme, then "hicolor", then the pixmaps folder).
class IconThemeLookup
{
public:
    // The file whose size is closest to the wanted one; scalable pictures count as a match.
    static QString findIcon(const QString &name, int wantedSize);
    // Only a fixed-size picture no larger than maxSize (the biggest such one), or nothing.
    static QString findFixedIconUpTo(const QString &name, int maxSize);
    // The icons folders searched, most important first.
    static QStringList iconRoots();
};

} // namespace zembo
