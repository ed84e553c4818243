/*
 * Shows one page of a PDF document in a scroll view. Loading goes through a checked file
 * descriptor into a document the caller owns; the page is then set from a shared document, which
 * fixes index and size before the tile drawer is built from them. The drawer shares the document,
 * so it can outlast the view's own reference.
 */
#include "viewers/pages/PDFScrollView.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RegularFile.h"
#include "viewers/pages/PDFTileDrawer.h"

#include <QFile>
#include <QPdfDocument>

#include <unistd.h>

namespace zembo {

PDFScrollView::PDFScrollView(QWidget *parent) : PageScrollView(parent) {}

PDFScrollView::~PDFScrollView() = default;

std::shared_ptr<QPdfDocument> PDFScrollView::shareDocument(QPdfDocument *document)
{
    // The last holder may be a tile thread: the document goes on its own thread.
    return std::shared_ptr<QPdfDocument>(document, [](QPdfDocument *d) { d->deleteLater(); });
}

bool PDFScrollView::loadDocumentFromFile(QPdfDocument &document, const QString &path, bool *locked)
{
    return loadDocumentFromFile(document, QFile::encodeName(path), locked);
}

bool PDFScrollView::loadDocumentFromFile(QPdfDocument &document, const QByteArray &path, bool *locked)
{
    // Cleared before the first return, so a file that cannot be opened is not reported as locked.
    if (locked)
        *locked = false;
    QString error;
    const int fd = RegularFile::openForReading(path, RegularFile::Links::Follow, nullptr, &error);
    if (fd < 0) {
        ZLOG("%s cannot be opened: %s", path.constData(), qUtf8Printable(error));
        return false;
    }
    // The reader opens the descriptor's name: the very file checked, with an offset of its own.
    const QPdfDocument::Error result = document.load(QStringLiteral("/proc/self/fd/%1").arg(fd));
    ::close(fd);
    if (locked)
        *locked = result == QPdfDocument::Error::IncorrectPassword;
    return result == QPdfDocument::Error::None;
}

void PDFScrollView::setPageDocument(quint32 pageNumber, std::shared_ptr<QPdfDocument> document)
{
    m_pdf = std::move(document);
    m_pageNumber = pageNumber;
    const bool present = m_pdf && m_pdf->status() == QPdfDocument::Status::Ready && pageNumber >= 1 &&
                         int(pageNumber) <= m_pdf->pageCount();
    // Page 3 becomes index 2; -1 marks a missing page for hasPage() and the drawer.
    m_pageIndex = present ? int(pageNumber) - 1 : -1;
    // QtPdf tells no media-box origin: the box starts at 0, 0.
    m_pageSize =
        present
            ? PageGeometry::integralPageBox(QRectF(QPointF(0, 0), m_pdf->pagePointSize(m_pageIndex))).size()
            : QSizeF(0, 0);
    tearDownContent();
    // Installed for a missing page as well, with a 0 x 0 size, so the previous page's content
    // doesn't stay.
    installContent(m_pageSize, std::make_shared<PDFTileDrawer>(m_pdf, m_pageIndex, m_pageSize));
}

void PDFScrollView::setMaxMinZoomScalesForCurrentBounds()
{
    // The limits depend on both view size and content size, so they hold until either changes.
    setZoomLimits(PageGeometry::pdfZoomLimits(size(), contentSize()));
}

} // namespace zembo
