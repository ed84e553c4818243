#include "platform/ui/FittedFont.h"

#include "platform/foundation/MainThread.h"

#include <QFontDatabase>
#include <QFontMetricsF>

namespace zembo::FittedFont {

void loadInBackground()
{
    // The font database is shared by every thread and guarded by the toolkit (font engines
    // are kept per thread, so none is loaded here for the screen).
    runInBackground([] { QFontDatabase::families(); });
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
