#pragma once

#include <QFont>
#include <QString>

namespace zembo {

// Fonts sized in points of the touch layout (one point is one pixel here).
namespace FittedFont {

// Fills the toolkit's font database (it reads the font configuration and lists every
// installed font) on a worker thread, beside the building of the first screen, which would
// otherwise do it at its first text. Called once the application object exists.
void loadInBackground();
// The system font at size points.
QFont systemFont(qreal size, bool bold = false);
// The system font at size, shrunk a point at a time down to minimum until text fits width.
QFont fitted(const QString &text, qreal width, qreal size, qreal minimum, bool bold = false);

} // namespace FittedFont

} // namespace zembo
