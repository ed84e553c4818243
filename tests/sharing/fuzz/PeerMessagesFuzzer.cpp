// libFuzzer entry for the messages of the transfer to a nearby Zembo: any bytes give a type or
// none and a transmit or acknowledgement message or none, without crashing; a transmit message
// taken holds one safe name and a chunk of at most 5,000 bytes inside its file, and written
// again it reads back the same.
#include "sharing/PeerTransferMessages.h"

#include <cstdlib>

using zembo::PeerTransferMessages;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    (void)PeerTransferMessages::messageType(bytes, &error);
    if (const auto m = PeerTransferMessages::decodeTransmit(bytes, &error)) {
        if (m->datalength != m->data.size() || m->data.size() > PeerTransferMessages::chunkSize ||
            m->offset > m->filesize || quint64(m->datalength) > m->filesize - m->offset ||
            !PeerTransferMessages::isSafeFileName(m->filename))
            std::abort();
        const auto again = PeerTransferMessages::decodeTransmit(PeerTransferMessages::encodeTransmit(*m));
        if (!again || again->filename != m->filename || again->data != m->data ||
            again->offset != m->offset || again->filesize != m->filesize)
            std::abort();
    }
    if (const auto ack = PeerTransferMessages::decodeAck(bytes, &error)) {
        const auto again = PeerTransferMessages::decodeAck(PeerTransferMessages::encodeAck(*ack));
        if (!again || again->filename != ack->filename || again->offset != ack->offset)
            std::abort();
    }
    return 0;
}
