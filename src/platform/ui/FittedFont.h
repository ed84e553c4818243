#pragma once

#include <QFont>
#include <QString>

namespace zembo {

// Fonts sized in points of the touch layout (one point is one pixel here).
namespace FittedFont {

// The system font at size points.
QFont systemFont(qreal size, bool bold = false);
// The system font at size, shrunk a point at a time down to minimum until text fits width.
QFont fitted(const QString &text, qreal width, qreal size, qreal minimum, bool bold = false);

} // namespace FittedFont

} // namespace zembo
