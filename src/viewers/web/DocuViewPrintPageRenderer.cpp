#include "viewers/web/DocuViewPrintPageRenderer.h"

#include "platform/foundation/StringTable.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfDocument>
#include <QPrinter>

#include <algorithm>

namespace zembo {

namespace {

QFont helvetica()
{
    // Drawn in points of the paper: 10 units are 10 points at any printer resolution.
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(10);
    return font;
}

} // namespace

void DocuViewPrintPageRenderer::prepareForDrawingPages(int location, int length)
{
    m_location = location;
    m_length = length;
}

QString DocuViewPrintPageRenderer::footerText(int index) const
{
    return localizedString("Page %d of %d")
        .replace(QLatin1String("%d of %d"), QStringLiteral("%1 of %2"))
        .arg(index - m_location + 1)
        .arg(m_length);
}

void DocuViewPrintPageRenderer::drawHeaderForPageAtIndex(QPainter &painter, int, const QRectF &headerRect,
                                                         const QRectF &printableRect) const
{
    if (m_jobTitle.isEmpty())
        return;
    painter.setFont(helvetica());
    const QFontMetricsF metrics(painter.font());
    painter.drawText(QPointF(headerRect.left() + 20, printableRect.top() + 5 + metrics.ascent()), m_jobTitle);
}

void DocuViewPrintPageRenderer::drawFooterForPageAtIndex(QPainter &painter, int index,
                                                         const QRectF &footerRect,
                                                         const QRectF &printableRect) const
{
    painter.setFont(helvetica());
    const QFontMetricsF metrics(painter.font());
    const QString text = footerText(index);
    const double width = metrics.horizontalAdvance(text);
    const double top = printableRect.bottom() - metrics.height() - 5;
    painter.drawText(QPointF(footerRect.right() - 20 - width, top + metrics.ascent()), text);
}

bool DocuViewPrintPageRenderer::printPDF(QPrinter &printer, const QString &pdfPath)
{
    QPdfDocument document;
    if (document.load(pdfPath) != QPdfDocument::Error::None || document.pageCount() == 0)
        return false;
    int first = 0;
    int last = document.pageCount() - 1;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = std::min(last, printer.fromPage() - 1);
        last = std::min(last, std::max(first, printer.toPage() - 1));
    }
    prepareForDrawingPages(first, last - first + 1);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // Points of the paper, drawn at the printer's resolution.
    const double scale = printer.resolution() / 72.0;
    const QRectF paper = printer.pageLayout().fullRectPoints();
    const QRectF printable = printer.pageLayout().paintRect(QPageLayout::Point);
    for (int index = first; index <= last; ++index) {
        if (index > first && !printer.newPage())
            return false;
        painter.resetTransform();
        const QSizeF points = document.pagePointSize(index);
        const double fit = std::min(printable.width() / points.width(), printable.height() / points.height());
        const QSize pixels = (points * fit * scale).toSize();
        const QImage rendered = document.render(index, pixels);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), rendered);
        painter.scale(scale, scale);
        const QRectF inPaint(QPointF(0, 0), printable.size());
        drawHeaderForPageAtIndex(painter, index, QRectF(0, 0, paper.width(), printable.top()), inPaint);
        drawFooterForPageAtIndex(painter, index, QRectF(0, inPaint.bottom(), inPaint.width(), 0), inPaint);
    }
    return painter.end() && printer.printerState() != QPrinter::Error &&
           printer.printerState() != QPrinter::Aborted;
}

} // namespace zembo
