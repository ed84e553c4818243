/*
 * Answers the main screen's scale from an atomic override when one is set, otherwise from Qt's
 * primary screen.
 */
#include "core/types/ScreenScale.h"

#include <QGuiApplication>
#include <QScreen>

#include <atomic>
#include <cmath>

namespace zembo {

namespace {
std::atomic<double> g_override{0.0};
}

double ScreenScale::mainScreenScale()
{
    const double forced = g_override.load();
    if (forced > 0)
        return forced;
    // Screens exist only under a QGuiApplication; a plain QCoreApplication, or none, gives 1.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return 1.0;
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

void ScreenScale::setMainScreenScale(double scale)
{
    g_override.store(scale > 0 ? scale : 0.0);
}

int ScreenScale::wholeScale()
{
    // 1.25 gives 1, 1.5 gives 2.
    const long n = std::lround(mainScreenScale());
    return n < 1 ? 1 : static_cast<int>(n);
}

} // namespace zembo
