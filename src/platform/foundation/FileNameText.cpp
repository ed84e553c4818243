/*
 * Decodes names with Qt's file-name decoding, for display only.
 */
#include "platform/foundation/FileNameText.h"

#include <QFile>

namespace zembo {

QString FileNameText::shown(const QByteArray &name)
{
    return QFile::decodeName(name);
}

} // namespace zembo
