#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace zembo {

// The pictures of the browser and the main window, by their resource names ("Selected_7.png",
// "ReloadArrow_7", "HomeButton_7.png", "Tab3_7.png", ...). Check marks, the pull arrow and the
// tab counter are drawn here; the toolbar pictures come from the desktop's icon theme, the row
// pictures of the side bar and the bookmark lists from pictures/ beside the program.
// Main thread only; pictures are made once and kept.
class BrowserImages
{
public:
    static QImage imageNamed(const QString &name);
    static QIcon iconNamed(const QString &name);
};

} // namespace zembo
