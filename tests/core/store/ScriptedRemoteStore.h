#pragma once

#include "store/FileHandler.h"

#include <QMap>
#include <QSet>
#include <QStringList>

namespace zembo::test {

// A remote store of scheme "fake" over a server held in memory, following the transfer
// contract every remote store keeps: uploads from local files (folders are made first),
// downloads through the cache with `downloadMode`, server-side copies and moves, the
// name-clash prompts (tag 2 for the server, 4 for a local download target, 5 when
// `uploadClashTag` is 5) and the failure prompt for paths in `failingPaths`.
class ScriptedRemoteStore : public FileHandler
{
public:
    ScriptedRemoteStore(const QUrl &url, const QString &cacheRoot);

    QMap<QString, QByteArray> files; // server path → contents
    QSet<QString> folders;           // server folder paths
    QSet<QString> failingPaths;      // source paths whose transfer fails
    int uploadClashTag = PasteExistsTag;
    bool holdDownloads = false; // downloads wait for finishDownload()
    QStringList log;            // "upload /p", "mkdir /p", "download /p", "copy /a /b", "cancel"

    void finishDownload();
    bool hasPendingDownload() const { return !m_pendingRemote.isEmpty(); }

    QString cacheFilePath(const QUrl &url) const override;
    void processQueue() override;
    void processDownloadedFile() override;
    void cancelFileLoad() override;
    void loadFileIntoPath(const QString &remotePath, const QString &localPath) override;

private:
    bool settleClash(bool exists);
    QList<QUrl> queuedSources() const;
    QString freeServerPath(const QUrl &url) const;
    void finishEntry();

    QString m_cacheRoot;
    QString m_pendingRemote;
    QString m_pendingLocal;
};

} // namespace zembo::test
