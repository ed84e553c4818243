#include "platform/foundation/SystemPasteboard.h"

#include "platform/foundation/Assert.h"
#include "platform/foundation/MainThread.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace zembo {

namespace {
// The clipboard of the running GUI application; none without one.
QClipboard *systemClipboard()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                         : nullptr;
}
} // namespace

SystemPasteboard::SystemPasteboard()
{
    if (QClipboard *clipboard = systemClipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &Pasteboard::changed);
}

Pasteboard::Contents SystemPasteboard::contents() const
{
    ZASSERT(isMainThread());
    Contents result;
    QClipboard *clipboard = systemClipboard();
    const QMimeData *mime = clipboard ? clipboard->mimeData() : nullptr;
    if (!mime)
        return result;
    for (const QString &format : mime->formats())
        result.insert(format, mime->data(format));
    // Other applications may offer text only in a platform form; ask Qt for it.
    if (mime->hasText() && !result.contains(QStringLiteral("text/plain")))
        result.insert(QStringLiteral("text/plain"), mime->text().toUtf8());
    return result;
}

void SystemPasteboard::writeContents(const Contents &contents)
{
    ZASSERT(isMainThread());
    QClipboard *clipboard = systemClipboard();
    if (!clipboard)
        return;
    if (contents.isEmpty()) {
        clipboard->clear();
        return;
    }
    auto *mime = new QMimeData;
    for (auto it = contents.cbegin(); it != contents.cend(); ++it)
        mime->setData(it.key(), it.value());
    clipboard->setMimeData(mime);
}

// On X11 the clipboard has one owner at a time: once another application took it, nothing of
// ours is there, and asking that application for its content can be spared.
bool SystemPasteboard::isHeldElsewhere() const
{
    QClipboard *clipboard = systemClipboard();
    return clipboard && QGuiApplication::platformName() == QLatin1String("xcb") &&
           !clipboard->ownsClipboard();
}

} // namespace zembo
