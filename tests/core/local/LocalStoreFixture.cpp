/*
 * Sets up and clears away what a local store test needs, and checks results on disk without going
 * through the store. makeStore returns once the delegate has seen the listing finish, or the wait
 * has run out; a test then starts its work and calls settle before it looks at files or delegate
 * calls.
 */
#include "LocalStoreFixture.h"

#include "local/LocalWorkers.h"
#include "store/StoreServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zembo::test {

void LocalStoreFixture::SetUp()
{
    m_home = std::make_unique<ScratchHome>();
    ASSERT_TRUE(m_dir.isValid());
    window.resize(480, 320);
    window.show();
    alerts = std::make_unique<ScriptedAlertPresenter>();
    m_prefs = std::make_unique<PreferencesScope>(ListingPreferences{});
    StoreServices::shared().overlayWindow = [this] { return &window; };
}

void LocalStoreFixture::TearDown()
{
    // Workers of stores destroyed while working end on their own; the folders they work in
    // go only after that.
    LocalWorkers::waitForAll();
    // The callback holds this fixture's address, so it must not stay in the shared services once
    // the window is gone.
    StoreServices::shared().overlayWindow = nullptr;
    m_prefs.reset();
    alerts.reset();
    m_home.reset();
}

QUrl LocalStoreFixture::folderURL(const QString &relative) const
{
    return QUrl::fromLocalFile((relative.isEmpty() ? root() : path(relative)) + "/");
}

std::unique_ptr<FileHandlerLocal> LocalStoreFixture::makeStore(const QString &relativeFolder)
{
    auto store = std::make_unique<FileHandlerLocal>(folderURL(relativeFolder));
    store->setDelegate(&delegate);
    store->clearFiles();
    // Cleared before loading, so that a call recorded for an earlier store cannot end the wait
    // below.
    delegate.calls.clear();
    store->loadDirectoryURL(folderURL(relativeFolder));
    EXPECT_TRUE(waitFor([this] { return delegate.calls.contains("sortFilesAndUpdateTable"); }));
    delegate.calls.clear();
    return store;
}

bool LocalStoreFixture::settle(FileHandlerLocal &store, int milliseconds)
{
    const bool ended = waitFor([&store] { return !store.hasRunningWork(); }, milliseconds);
    settleEvents();
    return ended;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList findNames(const QString &folder, const QStringList &findArguments)
{
    QByteArray out;
    QStringList args{folder};
    // %P is empty for the start folder itself; that blank line is dropped by the split.
    args << findArguments << "-printf"
         << "%P\\n";
    EXPECT_EQ(runTool("find", args, &out), 0);
    QStringList names = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    names.sort();
    return names;
}

// The root comes without a trailing slash: with "/t", the path "/t/a/b" gives "a/b".
QStringList relativePaths(const QList<FileInfoPtr> &records, const QString &root)
{
    QStringList paths;
    for (const FileInfoPtr &r : records)
        paths << r->filePath.mid(root.size() + 1);
    paths.sort();
    return paths;
}

} // namespace zembo::test
