#pragma once

#include <QString>
#include <QStringView>

namespace zembo {

// Find in the text viewer: letters compare without case and without their accents, so
// "cafe" finds "Café" whether the text holds "é" or "e" followed by a combining acute.
// Positions and lengths are those of the text searched, never of a folded copy.
class TextFind
{
public:
    struct Match
    {
        qsizetype position = -1;
        qsizetype length = 0;
        bool found() const { return position >= 0; }
    };

    // The first match of needle in text at or after position from; not found for an empty
    // needle or one of combining marks only. A match takes in the combining marks that
    // follow its last letter.
    static Match find(QStringView text, QStringView needle, qsizetype from = 0);

    // Decomposed, combining marks left out, case folded: the form both sides are compared in.
    static QString fold(QStringView text);
};

} // namespace zembo
