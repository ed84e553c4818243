#pragma once

#include <QByteArray>
#include <QPdfDocument>
#include <QString>

#include <sys/stat.h>

namespace zembo {

// What a load probe answers for the PDF document open at fd: "ready PAGES", "locked" (it wants
// another password) or "failed". Needs no application object: the probe program and the probe
// forked as the program starts both give it.
inline QByteArray pdfProbeAnswer(int fd, const QByteArray &password)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "failed";
    QPdfDocument document;
    if (!password.isEmpty())
        document.setPassword(QString::fromUtf8(password));
    switch (document.load(QStringLiteral("/proc/self/fd/%1").arg(fd))) {
    case QPdfDocument::Error::None:
        return "ready " + QByteArray::number(document.pageCount());
    case QPdfDocument::Error::IncorrectPassword:
        return "locked";
    default:
        return "failed";
    }
}

} // namespace zembo
