#pragma once

#include "sharing/PeerTransferMessages.h"

#include <QByteArray>
#include <QString>

namespace zembo {

// Writes the files a nearby Zembo sends into the receive folder, chunk by chunk. A file
// arrives as "<name>_part", made anew (a file or link of that name is removed first, the
// new one created exclusively without following links through the folder's descriptor)
// and given to the mobile user; when its last byte is there it is moved to the free name
// ("name", "name (1)", ...) without replacing anything. A chunk is taken only where the
// part file has reached, for the same name and size as the first chunk; the first chunk
// is refused when the file would not fit into the free space. An incomplete part file is
// removed when the transfer ends without it (abandon(), destruction, another file).
class PeerFileReceiver
{
public:
    enum class Result { Taken, Completed, Refused };

    explicit PeerFileReceiver(const QString &folder);
    ~PeerFileReceiver();
    PeerFileReceiver(const PeerFileReceiver &) = delete;
    PeerFileReceiver &operator=(const PeerFileReceiver &) = delete;

    QString folder() const { return m_folder; }
    // Writes one checked chunk (see PeerTransferMessages::decodeTransmit); the reason of a
    // refusal in *error. After a refusal nothing of that file is left.
    Result takeChunk(const PeerTransferMessages::TransmitMessage &chunk, QString *error = nullptr);
    // The path the last completed file was stored under.
    QString completedPath() const { return m_completedPath; }
    bool isReceiving() const { return m_fd >= 0; }
    // Removes the incomplete part file, if any.
    void abandon();

    static QString partName(const QString &name) { return name + QStringLiteral("_part"); }

private:
    bool openFolder(QString *error);
    bool startFile(const PeerTransferMessages::TransmitMessage &chunk, QString *error);
    bool finishFile(QString *error);

    QString m_folder;
    int m_folderFd = -1;
    int m_fd = -1;
    QString m_name;
    QByteArray m_partName;
    quint64 m_filesize = 0;
    quint64 m_written = 0;
    QString m_completedPath;
};

} // namespace zembo
