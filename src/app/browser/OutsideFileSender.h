#pragma once

#include <QString>
#include <QStringList>

namespace zembo {

// An optional component of the machine that sends files to another device by its own
// means. Linux has none: both senders are absent unless one is installed (tests do), and
// their buttons never show.
class OutsideFileSender
{
public:
    virtual ~OutsideFileSender() = default;
    // Whether the component can send now.
    virtual bool isAvailable() const = 0;
    virtual void sendFile(const QString &path) = 0;
    virtual void sendFiles(const QStringList &paths) = 0;

    // The sender of one file ("via Celeste") and the sender of several ("via AirBlue
    // Sharing"); nullptr when absent.
    static OutsideFileSender *singleFileSender();
    static OutsideFileSender *multipleFileSender();
    // Installs the two senders (nullptr: absent); the caller keeps ownership.
    static void setSenders(OutsideFileSender *single, OutsideFileSender *multiple);
};

} // namespace zembo
