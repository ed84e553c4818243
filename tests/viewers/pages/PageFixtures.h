#pragma once

#include <QImage>
#include <QString>

namespace zembo {
class PageScrollView;
}

namespace zembo::test {

// Draws the page view until every visible tile is done and answers the grab.
QImage renderedPage(PageScrollView &view);
// Mean absolute difference per channel over the two images' common area (same size expected).
double meanDifference(const QImage &a, const QImage &b);
// Runs ImageMagick's convert; false when it failed.
bool convert(const QStringList &arguments);

} // namespace zembo::test
