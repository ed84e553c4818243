#pragma once

#include <QImage>
#include <QString>

namespace zembo {

// A viewer offered for a file: a built-in viewer or another application.
struct viewerInfo
{
    QString ViewerID; // built-in identifier, or the application's desktop-file id
    QString LocalizedViewerName;
    QImage ViewerImage;
    QImage ViewerSmallImage;
    // Only for other applications: the theme's URL scheme, or "EXTERNAL" for an application
    // the desktop associates with the file's type (started with the file as argument).
    // Null for built-ins.
    QString URLScheme;
};

} // namespace zembo
