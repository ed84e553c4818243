#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

namespace zembo {

// An upload's body streamed from the disk: fixed bytes before and after a range of a file,
// read as the network asks for them. The range is fixed when the upload starts; a file cut
// short meanwhile makes the read fail, so the request ends with an error instead of sending
// fewer bytes than it announced (or reading past what it holds).
class UploadBodyDevice : public QIODevice
{
    Q_OBJECT

public:
    UploadBodyDevice(const QString &path, qint64 offset, qint64 length, const QByteArray &prefix = {},
                     const QByteArray &suffix = {}, QObject *parent = nullptr);
    ~UploadBodyDevice() override;

    // Opens the file for reading; false (and logged) when it cannot be.
    bool openFile();
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool atEnd() const override { return pos() >= size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QString m_path;
    qint64 m_offset, m_length;
    QByteArray m_prefix, m_suffix;
    int m_fd = -1;
};

} // namespace zembo
