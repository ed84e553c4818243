#include "platform/ui/FittedFont.h"

#include "platform/foundation/MainThread.h"

#include <QFontMetricsF>
#include <QGuiApplication>

namespace zembo::FittedFont {

void loadInBackground()
{
    // The font database is guarded by the toolkit for use from any thread.
    runInBackground([] { QFontMetricsF(QGuiApplication::font()).height(); });
}

QFont systemFont(qreal size, bool bold)
{
    QFont f;
    f.setPixelSize(int(size));
    f.setBold(bold);
    return f;
}

QFont fitted(const QString &text, qreal width, qreal size, qreal minimum, bool bold)
{
    QFont f = systemFont(size, bold);
    while (size > minimum && QFontMetricsF(f).horizontalAdvance(text) > width) {
        size -= 1;
        f = systemFont(size, bold);
    }
    return f;
}

} // namespace zembo::FittedFont
