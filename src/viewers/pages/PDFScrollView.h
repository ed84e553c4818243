#pragma once

#include "viewers/pages/PageScrollView.h"

#include <QByteArray>

#include <memory>

class QPdfDocument;

namespace zembo {

// The PDF page of a paging viewer: one page of a document drawn tile by tile. The view
// shares the document with its tile jobs, so a replaced document lives until the last tile
// drawn from it is done.
class PDFScrollView : public PageScrollView
{
    Q_OBJECT
public:
    explicit PDFScrollView(QWidget *parent = nullptr);
    ~PDFScrollView() override;

    // Shows page pageNumber (from 1) of the document; a page the document does not have (or
    // a document that is not ready) shows an empty box.
    void setPageDocument(quint32 pageNumber, std::shared_ptr<QPdfDocument> document);
    std::shared_ptr<QPdfDocument> pdf() const { return m_pdf; }
    bool hasPage() const { return m_pageIndex >= 0; }
    // The page's box made integral; 0 x 0 for a missing page.
    QSizeF pageSize() const { return m_pageSize; }

    quint32 pageNumber() const { return m_pageNumber; }
    void setPageNumber(quint32 number) { m_pageNumber = number; }

    void setMaxMinZoomScalesForCurrentBounds() override;

    // Owning holder for a document made on the main thread: it is deleted there.
    static std::shared_ptr<QPdfDocument> shareDocument(QPdfDocument *document);
    // Loads the document from the file at path when it is a regular file (opened without
    // waiting, then read through that descriptor); false, with nothing loaded, for anything
    // else. Any thread; *locked tells a document that wants another password.
    static bool loadDocumentFromFile(QPdfDocument &document, const QString &path, bool *locked = nullptr);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8).
    static bool loadDocumentFromFile(QPdfDocument &document, const QByteArray &path, bool *locked = nullptr);

private:
    std::shared_ptr<QPdfDocument> m_pdf;
    int m_pageIndex = -1;
    QSizeF m_pageSize;
    quint32 m_pageNumber = 0;
};

} // namespace zembo
