#pragma once

#include <QImage>
#include <QString>

namespace zembo {

// A viewer offered for a file: built-in ("eu.brumvek.zembo.<word>") or another application.
struct viewerInfo
{
    QString ViewerID;
    QString LocalizedViewerName;
    QImage ViewerImage;
    QImage ViewerSmallImage;
    QString URLScheme;
};

} // namespace zembo
