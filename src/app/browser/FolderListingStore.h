#pragma once

#include "core/store/FileHandler.h"

namespace zembo {

// A plain listing of local folders, registered for file URLs only while no full local
// store has registered itself. It lists (on a worker thread) and opens; it changes nothing.
class FolderListingStore : public FileHandler
{
    Q_OBJECT
public:
    explicit FolderListingStore(const QUrl &url, QObject *parent = nullptr);

    // Registers the store for "file" unless a store for it is registered already.
    static void registerIfNoLocalStore();

    void loadDirectoryURL(const QUrl &url) override;
    std::optional<QList<FileInfoPtr>> contentOfURL(const QUrl &url) override;
    void updateTableFooter() override;
    void deleteURLs(const QList<QUrl> &urls) override;

    static QList<FileInfoPtr> listFolder(const QString &path);
};

} // namespace zembo
