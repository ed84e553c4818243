/*
 * Works as a state machine driven by feed(): Opening, Header, Content, then Done, or Failed from
 * any of the first three. Bytes that cannot be judged yet wait in m_held and are joined with the
 * next piece, so a split point never changes the outcome. A true result means only that reading
 * may go on; the body is complete once state() is Done.
 */
#include "sharing/MultipartUploadReader.h"

#include <QByteArrayList>

namespace zembo {

namespace {
constexpr int kMaxHeader = 16 * 1024;
}

// The parameter name matches in any case, but the boundary keeps its own, as the delimiter is
// compared byte for byte. The form boundary="abc" gives abc; an empty boundary or one over 200
// bytes gives none.
QByteArray MultipartUploadReader::boundaryFromContentType(const QByteArray &contentType)
{
    const QByteArray value = contentType.trimmed();
    const int semi = value.indexOf(';');
    if (semi < 0 || value.left(semi).trimmed().toLower() != "multipart/form-data")
        return {};
    for (QByteArray param : value.mid(semi + 1).split(';')) {
        param = param.trimmed();
        if (!param.toLower().startsWith("boundary="))
            continue;
        QByteArray b = param.mid(9);
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (b.size() >= 2 && b.startsWith('"') && b.endsWith('"'))
            b = b.mid(1, b.size() - 2);
        if (b.isEmpty() || b.size() > 200)
            return {};
        return b;
    }
    return {};
}

// The checks run in order and the first that fails names the result; *fileName stays empty unless
// the result is File. A file name containing "; " makes a fourth element and so gives
// NotThreeElements.
MultipartUploadReader::Disposition MultipartUploadReader::readDisposition(const QByteArray &value,
                                                                          QList<QByteArray> *elements,
                                                                          QByteArray *fileName)
{
    elements->clear();
    fileName->clear();
    for (qsizetype at = 0;;) {
        const qsizetype end = value.indexOf("; ", at);
        if (end < 0) {
            elements->append(value.mid(at));
            break;
        }
        elements->append(value.mid(at, end - at));
        at = end + 2;
    }
    if (elements->size() != 3)
        return Disposition::NotThreeElements;
    if (elements->at(0) != "form-data")
        return Disposition::NotFormData;
    if (elements->at(1) != "name=\"file\"")
        return Disposition::NotFileField;
    if (!elements->at(2).startsWith("filename="))
        return Disposition::NoFileName;
    // With filename="C:\docs\a.txt" the quotes go first, then all up to the last backslash,
    // leaving a.txt.
    QByteArray name = elements->at(2).mid(9);
    name.replace('"', QByteArray());
    const qsizetype backslash = name.lastIndexOf('\\');
    *fileName = backslash < 0 ? name : name.mid(backslash + 1);
    return Disposition::File;
}

MultipartUploadReader::MultipartUploadReader(const QByteArray &boundary)
    : m_boundary(boundary), m_delimiter("\r\n--" + boundary)
{
    // The opening line has no line end before it: read it as if the body began with one.
    m_held = "\r\n";
}

bool MultipartUploadReader::fail(const QString &message)
{
    m_state = State::Failed;
    m_error = message;
    m_held.clear();
    return false;
}

// A sink that stops the reading sets Failed but no message, so an empty error() tells this from a
// malformed body.
bool MultipartUploadReader::emitContent(const char *data, size_t size)
{
    if (size == 0 || !onContent)
        return true;
    if (!onContent(data, size)) {
        m_state = State::Failed;
        return false;
    }
    return true;
}

bool MultipartUploadReader::feed(const char *data, size_t size)
{
    if (m_state == State::Failed)
        return false;
    if (m_state == State::Done)
        return true; // the epilogue is ignored
    if (m_state == State::Opening || m_state == State::Header) {
        m_held.append(data, qsizetype(size));
        if (m_state == State::Opening) {
            const QByteArray opening = m_delimiter + "\r\n";
            // A short start is accepted only while it is a prefix of the opening line, so a wrong
            // byte fails at once without waiting for more.
            if (m_held.size() < opening.size()) {
                if (!opening.startsWith(m_held))
                    return fail(QStringLiteral("Multipart content empty"));
                return true;
            }
            if (!m_held.startsWith(opening))
                return fail(QStringLiteral("Multipart content empty"));
            m_held.remove(0, opening.size());
            m_state = State::Header;
        }
        const int end = m_held.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_held.size() > kMaxHeader)
                return fail(QStringLiteral("Multipart header empty"));
            return true;
        }
        const QByteArray header = m_held.left(end + 4);
        // The bytes after the header already belong to the content. They are copied out before
        // m_held is cleared, and the state is Content before feed() is called again, so that call
        // goes directly to the content step.
        const QByteArray rest = m_held.mid(end + 4);
        m_held.clear();
        m_state = State::Content;
        if (onHeader && !onHeader(header)) {
            m_state = State::Failed;
            return false;
        }
        return rest.isEmpty() || feed(rest.constData(), size_t(rest.size()));
    }
    // Content: look for the delimiter across the held tail and the new bytes.
    QByteArray buffer = m_held;
    buffer.append(data, qsizetype(size));
    const int at = buffer.indexOf(m_delimiter);
    if (at >= 0) {
        const QByteArray after = buffer.mid(at + m_delimiter.size(), 2);
        // The content before the delimiter is handed out now and the delimiter itself held, so the
        // next call finds it at position 0 and emits nothing twice.
        if (after.size() < 2) {
            // Not yet known whether this is the closing line: keep it.
            if (!emitContent(buffer.constData(), size_t(at)))
                return false;
            m_held = buffer.mid(at);
            return true;
        }
        // Only the closing line may follow the part: a delimiter followed by a line end, which
        // would open a second part, fails.
        if (after != "--")
            return fail(QStringLiteral("Received file content multipart boundary not found."));
        if (!emitContent(buffer.constData(), size_t(at)))
            return false;
        m_held.clear();
        m_state = State::Done;
        return true;
    }
    // The longest beginning of a delimiter that can end a piece is one byte shorter than the
    // whole. With boundary abc the delimiter has 7 bytes, so 6 are held and a first piece of 10
    // content bytes emits 4.
    const int keep = std::min<int>(int(buffer.size()), int(m_delimiter.size()) - 1);
    if (!emitContent(buffer.constData(), size_t(buffer.size() - keep)))
        return false;
    m_held = buffer.right(keep);
    return true;
}

} // namespace zembo
