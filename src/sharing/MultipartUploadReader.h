#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace zembo {

// Reads a multipart/form-data body holding one file part as it arrives, in pieces split
// anywhere: the opening line, the part header (at most 16 KiB), then the part's bytes handed
// to the content sink until the closing line. Nothing keeps the body: at most the length of
// the delimiter is held back between pieces.
class MultipartUploadReader
{
public:
    enum class State { Opening, Header, Content, Done, Failed };

    // The boundary of a "multipart/form-data; boundary=..." type (quoted or not); empty when
    // the type is another.
    static QByteArray boundaryFromContentType(const QByteArray &contentType);
    // The parameters of a Content-Disposition value ("form-data; name=\"file\";
    // filename=\"a b.txt\""): type in *type, quoted strings with backslash escapes (RFC 7578).
    static bool parseDisposition(const QByteArray &value, QByteArray *type, QByteArray *name,
                                 QByteArray *fileName, bool *hasFileName);

    explicit MultipartUploadReader(const QByteArray &boundary);

    // The part's header once read (raw bytes up to the empty line); false stops the reading.
    std::function<bool(const QByteArray &header)> onHeader;
    // A piece of the part's content; false stops the reading.
    std::function<bool(const char *data, size_t size)> onContent;

    // Takes the next piece; false once reading has failed or was stopped.
    bool feed(const char *data, size_t size);
    State state() const { return m_state; }
    // The message of a failure of the body's form.
    QString error() const { return m_error; }

private:
    bool fail(const QString &message);
    bool emitContent(const char *data, size_t size);

    QByteArray m_boundary;
    QByteArray m_delimiter; // "\r\n--" + boundary
    State m_state = State::Opening;
    QByteArray m_held;
    QString m_error;
};

} // namespace zembo
