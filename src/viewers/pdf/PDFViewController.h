#pragma once

#include "core/ui/QPProgressHUD.h"
#include "core/ui/QPProgressHUDDelegate.h"
#include "viewers/image/ViewerBarsScreen.h"

#include <QPointer>

#include <atomic>
#include <memory>

class QPdfDocument;

namespace zembo {

class BarItem;
class PDFScrollView;
class PagingStrip;
class ViewerFileActions;

// The PDF viewer: one page at a time in the paging strip (pages numbered from 1), the page
// number and count on the left button ("%d/%d", which asks for a page to go to), previous,
// bookmarks, printer and next in the toolbar, Done at the right. The document is loaded once
// on a worker behind the overlay and shared by the page views; an encrypted one asks for its
// password, which is kept in memory for the screen's life only. Left/Right and Page Up/Down
// turn pages, Home and End go to the first and last, Escape is Done.
// A document is loaded only once a process of its own has loaded it in time (PDFLoadProbe);
// one that does not load in time is shown as a file that is no PDF document. While it loads,
// the bars stay up, Done and the overlay's Cancel close the screen and end the load.
class PDFViewController : public ViewerBarsScreen, private QPProgressHUDDelegate
{
    Q_OBJECT
public:
    explicit PDFViewController(const QString &filePath, QWidget *parent = nullptr);
    // A path given as the bytes the system sees (a name need not be UTF-8).
    explicit PDFViewController(const QByteArray &filePath, QWidget *parent = nullptr);
    ~PDFViewController() override;

    // The path as text, for the title and messages (the file is opened by its bytes).
    QString pdfFilePath() const { return m_pdfFilePath; }
    int pageNumber() const { return m_pageNumber; }
    int pageCount() const { return m_pageCount; }
    bool isLoaded() const { return m_loaded; }
    std::shared_ptr<QPdfDocument> document() const { return m_document; }

    PagingStrip *pagingScrollView() const { return m_pagingScrollView; }
    QList<PDFScrollView *> visiblePageViews() const;
    PDFScrollView *currentPageView() const;
    BarItem *pageItem() const { return m_pageItem; }
    BarItem *previousItem() const { return m_previousItem; }
    BarItem *nextItem() const { return m_nextItem; }
    BarItem *bookmarksItem() const { return m_bookmarksItem; }
    BarItem *printerItem() const { return m_printerItem; }
    BarItem *doneItem() const { return m_doneItem; }
    ViewerFileActions *fileActions() const { return m_fileActions; }

    // Strip geometry with page numbers from 1.
    QRect frameForPagingScrollView() const;
    QRect frameForPageAtIndex(int pageNumber) const;
    QSize contentSizeForPagingScrollView() const;
    int currentIndex() const;

    void tilePages();
    void changePageTo(int direction);
    void changePageToIndex(int pageNumber);
    void setPreviousNextControlEnabledState();

    void doneAction();
    void gotoPage();
    void previousPage();
    void nextPage();
    void showBookmarks();
    void printAction();

    bool barsHidden() const override;

    bool prefersStatusBarHidden() const override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

signals:
    // The document has been read (or found not to be a PDF document) or unlocked.
    void documentLoaded();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void hudGotCancelled(QPProgressHUD *hud) override;
    void initToolbar();
    // The toolbar's items, the print button among them once there is one.
    void showToolbarItems();
    // The print button, once the first page is on the screen (when there are printers).
    void addPrinterItem();
    void pageDrawn();
    void loadDocument(const QByteArray &password, bool unlocking);
    void documentRead(QPdfDocument *document, bool locked, const QByteArray &password, bool unlocking);
    void passwordActionSheet();
    void configurePage(PDFScrollView *page, int pageNumber);
    void pagesTiled(int first, int last);
    void updatePageTitle();

    QByteArray m_pdfPathBytes;
    QString m_pdfFilePath;
    int m_pageNumber = 1;
    int m_pageCount = 0;
    int m_initialIndex = 1;
    bool m_loaded = false;
    bool m_laidOut = false;
    QByteArray m_password;
    std::shared_ptr<QPdfDocument> m_document;
    PagingStrip *m_pagingScrollView;
    BarItem *m_pageItem = nullptr;
    BarItem *m_previousItem = nullptr;
    BarItem *m_nextItem = nullptr;
    BarItem *m_bookmarksItem = nullptr;
    BarItem *m_printerItem = nullptr;
    bool m_printersAsked = false;
    BarItem *m_doneItem = nullptr;
    ViewerFileActions *m_fileActions;
    QPointer<QPProgressHUD> m_hud;
    // Set when the screen closes: a load still running ends.
    std::shared_ptr<std::atomic<bool>> m_loadCancelled = std::make_shared<std::atomic<bool>>(false);
};

} // namespace zembo
