#include "StoreTestSupport.h"

#include "store/StoreServices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace zembo::test {

FileInfoPtr makeFile(const QString &name, quint64 size, const QDateTime &date)
{
    auto info = std::make_shared<fileInfo>();
    info->fileName = name;
    info->displayName = name;
    info->filePath = "/data/" + name;
    info->fileURL = QUrl::fromLocalFile(info->filePath);
    info->fileSize = size;
    info->modificationDate = date;
    return info;
}

FileInfoPtr makeFolder(const QString &name)
{
    auto info = makeFile(name);
    info->isFolder = true;
    info->fileType = QStringLiteral("folder/folder");
    info->fileURL = QUrl::fromLocalFile(info->filePath + "/");
    return info;
}

QStringList namesOf(const QList<FileInfoPtr> &list)
{
    QStringList names;
    for (const auto &info : list)
        names << info->fileName;
    return names;
}

PreferencesScope::PreferencesScope(const ListingPreferences &prefs) : m_prefs(prefs)
{
    StoreServices::shared().listingPreferences = [this] { return m_prefs; };
}

PreferencesScope::~PreferencesScope()
{
    StoreServices::shared().listingPreferences = nullptr;
}

bool waitFor(const std::function<bool()> &pred, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

void settleEvents()
{
    // Each answer may raise the next alert, whose answer is posted again.
    for (int round = 0; round < 200; ++round)
        QCoreApplication::processEvents();
}

void MemoryPasteboard::setFileURLs(const QList<QUrl> &list)
{
    urls = list;
    texts.clear();
    for (const QUrl &url : list)
        texts << (url.isLocalFile() ? url.toLocalFile() : url.path());
}

} // namespace zembo::test
