#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zembo {

// The two messages of the file transfer to a nearby Zembo, as binary property lists read and
// written through PlistCodec.
//
// TransmitMessage: "type" "transmit", "filename" (string), "data" (data, at most 5,000 bytes),
// "filesize" (unsigned 64-bit), "datalength" (integer), "offset" (unsigned 64-bit).
// AckMessage: "type" "ack", "filename", "offset" (unsigned 64-bit: the next position wanted).
class PeerTransferMessages
{
public:
    static constexpr qint64 chunkSize = 5000;
    // A message larger than this is refused unread (a chunk and its keys fit well below).
    static constexpr qint64 maxMessageSize = 64 * 1024;

    struct TransmitMessage
    {
        QString filename;
        QByteArray data;
        quint64 filesize = 0;
        qint64 datalength = 0;
        quint64 offset = 0;
    };
    struct AckMessage
    {
        QString filename;
        quint64 offset = 0;
    };

    static QByteArray encodeTransmit(const TransmitMessage &message);
    static QByteArray encodeAck(const AckMessage &message);
    // The "type" of a message; empty when it is no dictionary property list.
    static QString messageType(const QByteArray &bytes, QString *error = nullptr);
    // A transmit message whose keys are all there with their kinds, whose "datalength" is the
    // length of "data" (at most chunkSize), whose chunk lies within "filesize" and whose name is
    // one safe component; none otherwise (the reason in *error).
    static std::optional<TransmitMessage> decodeTransmit(const QByteArray &bytes, QString *error = nullptr);
    static std::optional<AckMessage> decodeAck(const QByteArray &bytes, QString *error = nullptr);
    // One path component: not empty, ".", "..", without "/", NUL or control characters.
    static bool isSafeFileName(const QString &name);
};

} // namespace zembo
