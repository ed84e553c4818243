// Packing the selection into a zip from the browser, checked with unzip -Z1.

#include "app/browser/FileBrowserView.h"
#include "app/browser/FileBrowserViewDelegate.h"
#include "app/browser/FileCell.h"
#include "core/archive/ZipUtilities.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/StoreServices.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/TableView.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace zembo {
namespace {

class CountingDelegate : public FileBrowserViewDelegate
{
public:
    int updates = 0;
    void updatedBrowser(FileBrowserView *) override { ++updates; }
};

void touch(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("contents of " + path.toUtf8());
}

TEST(FileBrowserViewCompression, PacksTheSelectionIntoANamedZip)
{
    if (!test::requireTool(QStringLiteral("unzip")) || !test::requireTool(QStringLiteral("zip")))
        return;
    test::ScratchHome home;
    FileHandlerLocal::registerForFileURLs();
    ScriptedAlertPresenter alerts;
    AlertPresenter *saved = AlertPresenter::setShared(&alerts);
    const QString root = home.path() + QStringLiteral("/tree");
    QDir().mkpath(root + QStringLiteral("/sub"));
    touch(root + QStringLiteral("/[1].txt"));
    touch(root + QStringLiteral("/1.txt"));
    touch(root + QStringLiteral("/sub/b.txt"));
    FileBrowserView browser(QRect(0, 0, 480, 700), nullptr);
    CountingDelegate delegate;
    browser.setDelegate(&delegate);
    browser.show();
    browser.initializeWithURL(QUrl::fromLocalFile(root + u'/'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.updates > 0 && !browser.isUpdating(); }, 5000));
    browser.setEditing(true, false);
    TableView *table = browser.browserTableView();
    for (const IndexPath &p : table->indexPathsForVisibleRows()) {
        auto *cell = qobject_cast<FileCell *>(table->cellForRowAtIndexPath(p));
        if (cell && (cell->fileView()->fileName() == u"[1].txt" || cell->fileView()->fileName() == u"sub"))
            browser.tableViewDidSelectRowAtIndexPath(table, p);
    }
    ASSERT_EQ(browser.selectionCount(), 2);
    alerts.answer(FileBrowserView::kCompressAlertTag, 1, {QStringLiteral("Archive")});
    browser.compressAction();
    const QString archive = root + QStringLiteral("/Archive.zip");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFileInfo::exists(archive) && browser.selectionCount() == 0; }, 20000));
    const AlertRequest &prompt = alerts.presented().first();
    EXPECT_EQ(prompt.title, QStringLiteral("Create ZIP File"));
    ASSERT_EQ(prompt.textFields.size(), 1);
    // The first selected entry in listing order (folders on top) names the archive.
    EXPECT_EQ(prompt.textFields.first().text, QStringLiteral("sub"));
    QByteArray out;
    ASSERT_EQ(test::runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive}, &out), 0);
    QList<QByteArray> names = out.trimmed().split('\n');
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (QList<QByteArray>{"[1].txt", "sub/", "sub/b.txt"}));
    AlertPresenter::setShared(saved);
}

} // namespace
} // namespace zembo
