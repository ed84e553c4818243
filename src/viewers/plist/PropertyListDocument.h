#pragma once

#include "core/helpers/SafeFileWriter.h"
#include "platform/foundation/PlistValue.h"

#include <QFile>
#include <QString>
#include <QVariantList>

namespace zembo {

// One open property-list file: its root value, the form it was read in and whether it was
// changed. Copies of values are independent, so nothing outside holds a container: screens,
// search records and editors address containers by their path (dictionary keys as QString,
// array indexes as int) and change the tree through the document. No widgets; reading and
// writing the file are static so that they run on a worker.
class PropertyListDocument
{
public:
    // The forms a file is read in (and kept in when written back, OpenStep becoming XML).
    static constexpr quint32 kFormatOpenStep = 1;
    static constexpr quint32 kFormatXml = 100;
    static constexpr quint32 kFormatBinary = 200;
    // Larger files are refused (the binary form keeps 32-bit lengths).
    static constexpr qint64 kMaxFileSize = qint64(1) << 30;

    struct ReadResult
    {
        bool loaded = false;
        PlistValue root;
        quint32 plistFormat = 0;
        bool hasTabulators = false;
        SafeFileWriter::Identity identity;
        bool identityKnown = false;
        QString alert; // "Property list %@ invalid: %@", empty when nothing is to be shown
        // Text that does not decode exactly (an invalid UTF-8 byte): shown, never changed or
        // written; alert says so.
        bool readOnly = false;
    };
    // Reads and parses the file, noting it for saving. Any thread.
    static ReadResult read(const QString &path);
    static ReadResult read(const QByteArray &path);

    struct SaveResult
    {
        SafeFileWriter::Result result = SafeFileWriter::Result::Failed;
        QString error;
    };
    // Writes bytes over the noted file after making the backup "name%" from the current file
    // (a hard link, or a copy with its owner, group and mode where links are refused). An
    // older backup is replaced only when it is a regular file or a link. Any thread.
    static SaveResult write(const SafeFileWriter::Identity &identity, const QByteArray &bytes,
                            bool replaceChanged = false);
    static QString backupPath(const QString &path) { return path + u'%'; }

    PropertyListDocument() = default;
    explicit PropertyListDocument(const QString &filePath)
        : m_filePathBytes(QFile::encodeName(filePath)), m_filePath(filePath)
    {}
    // A path given as the bytes the system sees (a name need not be UTF-8).
    explicit PropertyListDocument(const QByteArray &filePath)
        : m_filePathBytes(filePath), m_filePath(QFile::decodeName(filePath))
    {}

    // Takes the result of read() (main thread).
    void adopt(const ReadResult &result);

    // The path as text, for titles and messages; filePathBytes() is what is read.
    const QString &filePath() const { return m_filePath; }
    const QByteArray &filePathBytes() const { return m_filePathBytes; }
    bool isLoaded() const { return m_loaded; }
    const PlistValue &propertyList() const { return m_root; }
    quint32 plistFormat() const { return m_plistFormat; }
    bool hasTabulators() const { return m_hasTabulators; }
    const SafeFileWriter::Identity &identity() const { return m_identity; }
    bool isIdentityKnown() const { return m_identityKnown; }
    void setIdentity(const SafeFileWriter::Identity &identity)
    {
        m_identity = identity;
        m_identityKnown = true;
    }
    // Bumped on every change of the tree (caches and search results compare it).
    quint64 revision() const { return m_revision; }
    bool changed() const { return m_changed; }
    void setModified(bool modified) { m_changed = modified; }

    // The value at path, or null.
    const PlistValue *valueAtPath(const QVariantList &path) const;

    // Changes. Each answers false and changes nothing when the path or step leads nowhere;
    // otherwise it marks the document changed.
    bool replaceValue(const QVariantList &parentPath, const QVariant &step, const PlistValue &value);
    bool removeValue(const QVariantList &parentPath, const QVariant &step);
    bool moveInArray(const QVariantList &arrayPath, int from, int to);
    // Appends to an array (step ignored) or sets a dictionary key (step the key).
    bool insertValue(const QVariantList &parentPath, const QVariant &step, const PlistValue &value);
    void setRoot(const PlistValue &root);

    // Whether the file is only shown (see ReadResult::readOnly): changes answer false and
    // serialize() refuses with the reason.
    bool isReadOnly() const { return m_readOnly; }

    // The bytes of the file in its form: binary stays binary, everything else becomes XML.
    // A string or key holding NUL is refused with its path named, unless the form is binary.
    QByteArray serialize(QString *error) const;

private:
    PlistValue *mutableValueAtPath(const QVariantList &path);
    void touch();

    QByteArray m_filePathBytes;
    QString m_filePath;
    PlistValue m_root;
    bool m_loaded = false;
    quint32 m_plistFormat = 0;
    bool m_hasTabulators = false;
    SafeFileWriter::Identity m_identity;
    bool m_identityKnown = false;
    quint64 m_revision = 0;
    bool m_changed = false;
    bool m_readOnly = false;
    QString m_readOnlyReason;
};

} // namespace zembo
