#pragma once

#include <QByteArray>
#include <QString>

namespace zembo {

// How a name or path, given as the bytes the system names the entry with, is shown to people:
// the listing's rows and every title or prompt that names the same file show the same text.
// Bytes that are not UTF-8 show as U+FFFD, so the text is for reading; the bytes name the file.
class FileNameText
{
public:
    static QString shown(const QByteArray &name);
};

} // namespace zembo
