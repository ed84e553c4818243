/*
 * Formats one layout record as a line of text, naming the view by its Qt class where it has a live
 * widget.
 */
#include "BLRepresenterLayoutViewInfo.h"

#include "BLRepresenterWidget.h"

namespace byteloom {

QString BLRepresenterLayoutViewInfo::description() const
{
    QString viewName = QStringLiteral("(null)");
    // A null view also fails this cast and keeps the "(null)" name.
    if (auto *handle = dynamic_cast<BLRepresenterWidget::Handle *>(view); handle && handle->widget())
        viewName = QString::fromLatin1(handle->widget()->metaObject()->className());
    else if (view)
        viewName = QStringLiteral("view");
    return QString::asprintf(
        "<%s : frame = (%1.1f:%1.1f %1.1f:%1.1f) layoutPosition = %1.1f:%1.1f alpha=%1.1f %s>",
        qPrintable(viewName), frame.x(), frame.y(), frame.width(), frame.height(), layoutPosition.x(),
        layoutPosition.y(), double(alpha), (hidden || alpha == 0) ? "hidden" : "visible");
}

} // namespace byteloom
