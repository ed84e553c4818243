#pragma once

#include <QByteArray>
#include <QList>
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
    // What a part's Content-Disposition value says of the file.
    enum class Disposition { File, NotThreeElements, NotFormData, NotFileField, NoFileName };
    // Reads a Content-Disposition value of the upload form's file part: exactly three
    // elements separated by "; ", "form-data", "name=\"file\"" and one that begins with
    // "filename=". The file name is what follows "filename=" with every double quote removed,
    // and only the part after the last backslash when it holds one (browsers on Windows send
    // whole paths). *elements gets the elements as split, for the messages.
    static Disposition readDisposition(const QByteArray &value, QList<QByteArray> *elements,
                                       QByteArray *fileName);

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
