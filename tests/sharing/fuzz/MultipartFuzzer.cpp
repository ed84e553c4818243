// libFuzzer entry for the form upload reader. The input is read twice as a body of boundary
// "B": whole, and in pieces whose sizes come from the input's first bytes; both readings must
// end in the same state with the same header and content. Then the rest of the input is wrapped as the
// file part of a well-formed body, and a part that does not hold the delimiter must come out
// exactly, in any split. The Content-Type and Content-Disposition readers take the input too.
#include "sharing/MultipartUploadReader.h"

#include <cstdlib>

using zembo::MultipartUploadReader;

namespace {

struct Reading
{
    MultipartUploadReader::State state;
    QByteArray header;
    QByteArray content;
};

Reading read(const QByteArray &body, const QByteArray &splits)
{
    MultipartUploadReader reader("B");
    Reading r;
    reader.onHeader = [&](const QByteArray &h) {
        r.header = h;
        return true;
    };
    reader.onContent = [&](const char *d, size_t n) {
        r.content.append(d, qsizetype(n));
        return true;
    };
    qsizetype at = 0, i = 0;
    while (at < body.size()) {
        qsizetype piece = splits.isEmpty() ? body.size() : 1 + quint8(splits[i++ % splits.size()]) % 64;
        piece = std::min(piece, body.size() - at);
        if (!reader.feed(body.constData() + at, size_t(piece)))
            break;
        at += piece;
    }
    r.state = reader.state();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray splits = input.left(8);
    const QByteArray rest = input.mid(8);

    const Reading whole = read(rest, {}), split = read(rest, splits);
    // Content may leave before a failure further on is seen, so a failed reading is only
    // checked for agreeing on what was handed over.
    const bool sameContent =
        whole.state == MultipartUploadReader::State::Failed
            ? whole.content.startsWith(split.content) || split.content.startsWith(whole.content)
            : whole.content == split.content;
    if (whole.state != split.state || whole.header != split.header || !sameContent)
        std::abort();

    const QByteArray body = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n" +
                            rest + "\r\n--B--\r\n";
    if (!rest.contains("\r\n--B")) {
        for (const QByteArray &s : {QByteArray(), splits}) {
            const Reading r = read(body, s);
            if (r.state != MultipartUploadReader::State::Done || r.content != rest)
                std::abort();
        }
    }

    (void)MultipartUploadReader::boundaryFromContentType(input);
    // The file name read from a Content-Disposition value never keeps a quote or a backslash.
    QList<QByteArray> elements;
    QByteArray fileName;
    if (MultipartUploadReader::readDisposition(input, &elements, &fileName) ==
            MultipartUploadReader::Disposition::File &&
        (fileName.contains('"') || fileName.contains('\\')))
        std::abort();
    return 0;
}
