/*
 * Maps the engine's pasteboard onto the system clipboard through Qt. Text and typed records go out
 * together in one clipboard entry, and a record is read back by its type name.
 */
#include "BLQtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace byteloom {

void BLQtPasteboard::write(const Contents &contents)
{
    auto *data = new QMimeData;
    if (contents.text)
        data->setText(
            QString::fromUtf8(contents.text->data(), static_cast<qsizetype>(contents.text->size())));
    for (const auto &[type, record] : contents.records)
        data->setData(QString::fromStdString(type),
                      QByteArray(record.data(), static_cast<qsizetype>(record.size())));
    // The clipboard takes ownership of data, so it is not deleted here. Whatever the clipboard
    // held before is replaced as a whole.
    QGuiApplication::clipboard()->setMimeData(data);
}

std::optional<std::string> BLQtPasteboard::dataForType(const std::string &type) const
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    const QString format = QString::fromStdString(type);
    // Tells a missing type from a present but empty one: the first gives nullopt, the second an
    // empty string.
    if (!data || !data->hasFormat(format))
        return std::nullopt;
    const QByteArray bytes = data->data(format);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

bool BLQtPasteboard::ownsContents() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Platforms without clipboard ownership (the offscreen one) hold only what this process wrote.
    if (clipboard->supportsSelection() || QGuiApplication::platformName() == QLatin1String("xcb"))
        return clipboard->ownsClipboard();
    return true;
}

void BLQtPasteboard::installAsGeneral()
{
    setGeneral(std::make_shared<BLQtPasteboard>());
}

} // namespace byteloom
