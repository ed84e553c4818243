/*
 * Turns the two transfer messages into binary property lists and back. The encoders fill a
 * dictionary and hand it to the codec without checking the fields. Reading goes the other way
 * through one shared step, which bounds the size, decodes and insists on a dictionary, before each
 * decoder tests the type, the kinds of the keys and, for a chunk, its lengths, position and name.
 * A refusal gives an empty result and, when the caller passed a place for it, a reason. No state
 * is kept between calls, so the order of chunks and acknowledgements is left to the caller.
 */
#include "sharing/PeerTransferMessages.h"

#include "platform/foundation/PlistCodec.h"
#include "platform/foundation/PlistDictionary.h"
#include "platform/foundation/PlistValue.h"

namespace zembo {

namespace {

std::optional<PlistValue> parse(const QByteArray &bytes, QString *error)
{
    // Tested before decoding, so the codec never works on an oversized message; exactly 65,536
    // bytes still pass.
    if (bytes.size() > PeerTransferMessages::maxMessageSize) {
        if (error)
            *error = QStringLiteral("message too large");
        return std::nullopt;
    }
    QString reason;
    auto value = PlistCodec::fromBinary(bytes, &reason);
    // Bytes may decode well and still hold, say, an array: the codec then has no reason to give,
    // and the general text stands in for it.
    if (!value || !value->isDictionary()) {
        if (error)
            *error = reason.isEmpty() ? QStringLiteral("not a dictionary") : reason;
        return std::nullopt;
    }
    return value;
}

void setError(QString *error, const char *why)
{
    if (error)
        *error = QString::fromLatin1(why);
}

} // namespace

bool PeerTransferMessages::isSafeFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // A space (0x20) passes, a tab (0x09) does not; NUL falls under the same lower bound.
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

QByteArray PeerTransferMessages::encodeTransmit(const TransmitMessage &m)
{
    PlistDictionary d;
    d.insert(QStringLiteral("type"), PlistValue("transmit"));
    d.insert(QStringLiteral("filename"), PlistValue(m.filename));
    d.insert(QStringLiteral("data"), PlistValue(m.data));
    d.insert(QStringLiteral("filesize"), PlistValue(m.filesize));
    d.insert(QStringLiteral("datalength"), PlistValue::integer(m.datalength, PlistValue::NumberType::Int));
    d.insert(QStringLiteral("offset"), PlistValue(m.offset));
    return PlistCodec::toBinary(PlistValue(d));
}

QByteArray PeerTransferMessages::encodeAck(const AckMessage &m)
{
    PlistDictionary d;
    d.insert(QStringLiteral("type"), PlistValue("ack"));
    d.insert(QStringLiteral("filename"), PlistValue(m.filename));
    d.insert(QStringLiteral("offset"), PlistValue(m.offset));
    return PlistCodec::toBinary(PlistValue(d));
}

QString PeerTransferMessages::messageType(const QByteArray &bytes, QString *error)
{
    // The error is written only when parsing fails; a dictionary of any type leaves it untouched.
    const auto value = parse(bytes, error);
    return value ? value->value(QStringLiteral("type")).toString() : QString();
}

std::optional<PeerTransferMessages::TransmitMessage>
PeerTransferMessages::decodeTransmit(const QByteArray &bytes, QString *error)
{
    const auto value = parse(bytes, error);
    if (!value)
        return std::nullopt;
    const PlistValue filename = value->value(QStringLiteral("filename")),
                     data = value->value(QStringLiteral("data")),
                     datalength = value->value(QStringLiteral("datalength")),
                     offset = value->value(QStringLiteral("offset")),
                     filesize = value->value(QStringLiteral("filesize"));
    // Tested before the other keys, so an acknowledgement given here is reported as the wrong
    // type, not as lacking keys.
    if (value->value(QStringLiteral("type")).toString() != QLatin1String("transmit")) {
        setError(error, "not a transmit message");
        return std::nullopt;
    }
    if (!filename.isStringObject() || !data.isDataObject() || !datalength.isIntegerObject() ||
        !offset.isIntegerObject() || !filesize.isIntegerObject()) {
        setError(error, "keys missing");
        return std::nullopt;
    }
    TransmitMessage m;
    m.filename = filename.toString();
    m.data = data.toData();
    m.datalength = datalength.toInt64();
    m.offset = offset.toUInt64();
    m.filesize = filesize.toUInt64();
    // Equality with the real size also rules out a negative length, which the unsigned cast below
    // relies on.
    if (m.datalength != m.data.size() || m.data.size() > chunkSize) {
        setError(error, "datalength differs");
        return std::nullopt;
    }
    // Sizes beyond 2^62 are no file here; the chunk must lie within the file.
    if (m.filesize > (quint64(1) << 62) || m.offset > m.filesize ||
        quint64(m.datalength) > m.filesize - m.offset) {
        // With filesize 12,000 and offset 10,000, 2,000 bytes are left: a chunk of 2,000 passes,
        // one of 2,001 ends here. Subtracting after the offset test cannot wrap, as adding offset
        // and length could. An empty chunk at the very end passes, so an empty file can be sent.
        setError(error, "chunk outside the file");
        return std::nullopt;
    }
    if (!isSafeFileName(m.filename)) {
        setError(error, "unsafe file name");
        return std::nullopt;
    }
    return m;
}

std::optional<PeerTransferMessages::AckMessage> PeerTransferMessages::decodeAck(const QByteArray &bytes,
                                                                                QString *error)
{
    const auto value = parse(bytes, error);
    if (!value)
        return std::nullopt;
    const PlistValue filename = value->value(QStringLiteral("filename")),
                     offset = value->value(QStringLiteral("offset"));
    // A wrong type and a missing or mistyped key share one error here.
    if (value->value(QStringLiteral("type")).toString() != QLatin1String("ack") ||
        !filename.isStringObject() || !offset.isIntegerObject()) {
        setError(error, "not an acknowledgement");
        return std::nullopt;
    }
    return AckMessage{filename.toString(), offset.toUInt64()};
}

} // namespace zembo
