#pragma once

#include <QRectF>
#include <QString>

class QPainter;
class QPrinter;

namespace zembo {

// Draws the pages of a web document printed to a PDF file onto a printer: each chosen page
// fitted at the printer's resolution, the job title as header (Helvetica 10 at +20, +5) and
// "Page %d of %d" as footer, counted within the chosen range.
class DocuViewPrintPageRenderer
{
public:
    QString jobTitle() const { return m_jobTitle; }
    void setJobTitle(const QString &title) { m_jobTitle = title; }

    // The pages to draw: location (from 0) and length.
    void prepareForDrawingPages(int location, int length);
    int pageRangeLocation() const { return m_location; }
    int pageRangeLength() const { return m_length; }

    // Rectangles in points of the printed page.
    void drawHeaderForPageAtIndex(QPainter &painter, int index, const QRectF &headerRect,
                                  const QRectF &printableRect) const;
    void drawFooterForPageAtIndex(QPainter &painter, int index, const QRectF &footerRect,
                                  const QRectF &printableRect) const;
    QString footerText(int index) const;

    // Prints the chosen pages of the PDF file (the printer's page range, else all); false
    // when the file does not open or the printer fails.
    bool printPDF(QPrinter &printer, const QString &pdfPath);

private:
    QString m_jobTitle;
    int m_location = 0;
    int m_length = 0;
};

} // namespace zembo
