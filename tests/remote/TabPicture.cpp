/*
 * Loads a folder into a browser view and turns it into an image with the place and name of each
 * visible file row. The view reports back through updatedBrowser(), and draw() waits first for
 * that listing, then for the names in the cells, before it grabs the picture.
 */
#include "remote/TabPicture.h"

#include "app/browser/FileCell.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WaitFor.h"

namespace zembo::test {

bool TabPicture::draw(const QUrl &folder, int width)
{
    view = std::make_unique<FileBrowserView>(QRect(0, 0, width, 600), nullptr);
    view->setDelegate(this);
    view->show();
    view->initializeWithURL(folder);
    if (!test::waitFor([&] { return listings > 0 && view->browserTableView()->numberOfSections() > 0; }))
        return false;
    // The rows are drawn once every visible cell holds its file's name.
    const auto cellsFilled = [&] {
        const auto visible = view->browserTableView()->indexPathsForVisibleRows();
        for (const IndexPath &p : visible) {
            auto *cell = qobject_cast<FileCell *>(view->browserTableView()->cellForRowAtIndexPath(p));
            if (cell && cell->fileView()->fileName().isEmpty())
                return false;
        }
        return !visible.isEmpty();
    };
    if (!test::waitFor(cellsFilled))
        return false;
    picture = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    TableView *table = view->browserTableView();
    for (const IndexPath &p : table->indexPathsForVisibleRows()) {
        auto *cell = qobject_cast<FileCell *>(table->cellForRowAtIndexPath(p));
        if (!cell)
            continue;
        // In view coordinates, to match the picture, less 50 pixels at the right and 2 at the
        // bottom: a 320 by 44 cell gives 270 by 42. rows and names grow together, so one index
        // fits both.
        rows << QRect(cell->mapTo(view.get(), QPoint(0, 0)), QSize(cell->width() - 50, cell->height() - 2));
        names << cell->fileView()->fileName();
    }
    return !rows.isEmpty();
}

} // namespace zembo::test
