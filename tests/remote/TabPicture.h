#pragma once

#include "app/browser/FileBrowserView.h"
#include "app/browser/FileBrowserViewDelegate.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace zembo::test {

// A remote folder in a browser tab of a given width, drawn on the offscreen platform: the
// picture, and the rectangle and name of each visible row, to compare with a screenshot of
// the running program.
struct TabPicture : FileBrowserViewDelegate
{
    void updatedBrowser(FileBrowserView *) override { ++listings; }
    int listings = 0;
    std::unique_ptr<FileBrowserView> view;
    QImage picture;
    QList<QRect> rows;
    QStringList names;

    // False when the folder did not list within 30 s.
    bool draw(const QUrl &folder, int width);
};

} // namespace zembo::test
