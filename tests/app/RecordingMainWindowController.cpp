/*
 * Turns navigation, selection and tint calls into lines of text in one shared list, so that a test
 * can compare the calls together with their order.
 */
#include "RecordingMainWindowController.h"

namespace zembo::test {

void RecordingMainWindowController::goToDirectoryURLAnimated(const QUrl &url, bool animated)
{
    calls.append(QStringLiteral("goTo %1 %2").arg(url.toString()).arg(int(animated)));
}

void RecordingMainWindowController::selectURL(const QUrl &url)
{
    calls.append(QStringLiteral("select ") + url.toString());
}

void RecordingMainWindowController::openBookmarkURL(const QUrl &url, UrlOrigin origin)
{
    calls.append(QStringLiteral("open %1 %2")
                     .arg(url.toString(),
                          origin == UrlOrigin::Outside ? QStringLiteral("outside") : QStringLiteral("user")));
}

void RecordingMainWindowController::setTintColor(const std::optional<QColor> &color)
{
    // HexArgb puts alpha first, so opaque B31A1A is recorded as "tint #ffb31a1a".
    calls.append(QStringLiteral("tint ") + (color ? color->name(QColor::HexArgb) : QStringLiteral("none")));
}

} // namespace zembo::test
