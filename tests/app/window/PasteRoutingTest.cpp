// Which store a paste is handed to, with recording remote stores under "dropbox" and "ftp".
#include "app/browser/FileBrowserView.h"
#include "app/browser/FileClipboard.h"
#include "app/window/FileViewController.h"
#include "core/helpers/URLOperations.h"
#include "core/local/FileHandlerLocal.h"
#include "core/store/FileHandlerDelegate.h"
#include "core/store/FileHandlerRegistry.h"
#include "platform/foundation/MemoryPasteboard.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

struct Transfer
{
    const FileHandler *store;
    QString line;
};
QList<Transfer> g_log;

// A remote store that lists nothing and records the transfers it is asked to run.
class RecordingStore : public FileHandler
{
public:
    explicit RecordingStore(const QUrl &url) : FileHandler(url) { setDirectoryURL(url); }
    void loadDirectoryURL(const QUrl &) override
    {
        if (delegate())
            delegate()->updateBrowsers();
    }
    void processQueue() override
    {
        g_log.append({this, directoryURL().toString() + " -> " + targetDirectoryURL().toString()});
        flushQueue();
    }
};

struct Routing
{
    test::ScratchHome home;
    MemoryPasteboard pasteboard;
    ScriptedAlertPresenter alerts;
    SavedTabs saved;
    std::unique_ptr<FileViewController> controller;
    QString local;

    Routing()
    {
        Pasteboard::setGeneral(&pasteboard);
        FileHandlerLocal::registerForFileURLs();
        URLOperations::setDropboxAccountCheck([] { return true; });
        for (const char *scheme : {"dropbox", "ftp"})
            FileHandlerRegistry::registerScheme(
                scheme, [](const QUrl &url) { return std::make_unique<RecordingStore>(url); });
        local = home.path() + "/local";
        QDir().mkpath(local);
        saved = SavedTabs{{"dropbox:///Photos/", QUrl::fromLocalFile(local + "/").toString()}, 0, true};
        FileViewController::SavedTabStore store{[this] { return saved; },
                                                [this](const SavedTabs &s) { saved = s; }};
        controller = std::make_unique<FileViewController>(store);
        controller->resize(800, 600);
        controller->show();
    }
    ~Routing()
    {
        controller.reset();
        FileHandlerRegistry::unregisterScheme("dropbox");
        FileHandlerRegistry::unregisterScheme("ftp");
        URLOperations::setDropboxAccountCheck(nullptr);
        Pasteboard::setGeneral(nullptr);
    }
    FileBrowserView *tab(int i) const { return controller->browserViews().at(i); }
    QString localURL() const { return QUrl::fromLocalFile(local + "/").toString(); }
    // Files copied in tab `from`, pasted in tab `into`.
    void copyAndPaste(int from, int into, const QUrl &file)
    {
        controller->setSourceBrowserView(tab(from));
        FileClipboard::writeFiles({file}, FileClipboard::Copy);
        g_log.clear();
        tab(into)->pasteCells();
    }
    // Which store ran the transfers: "tab0", "tab1", "source1" (tab 1's extra store).
    QStringList transfers() const
    {
        QStringList lines;
        for (const Transfer &t : g_log) {
            QString who = QStringLiteral("other");
            for (int i = 0; i < controller->browserViews().size(); ++i) {
                if (t.store == tab(i)->fileHandler())
                    who = QStringLiteral("tab%1").arg(i);
                else if (t.store == tab(i)->sourceFileHandler())
                    who = QStringLiteral("source%1").arg(i);
            }
            lines << who + " " + t.line;
        }
        return lines;
    }
};

} // namespace

TEST(PasteRouting, RemoteSourcesGoToAStoreThatServesThem)
{
    Routing r;
    ASSERT_EQ(r.controller->browserViews().size(), 2);
    const QUrl photo("dropbox:///Photos/x.jpg");

    // S != T, remote source, local folder: the source tab's store downloads into it.
    r.copyAndPaste(0, 1, photo);
    EXPECT_EQ(r.transfers(), QStringList{"tab0 dropbox:///Photos/ -> " + r.localURL()});

    // S = T in a remote folder of the same server: its own store, into its own folder.
    r.copyAndPaste(0, 0, QUrl("dropbox:///Photos/y.jpg"));
    EXPECT_EQ(r.transfers(), QStringList{"tab0 dropbox:///Photos/ -> dropbox:///Photos/"});

    // S = T, remote source, local folder: a new store for the source, into this folder.
    r.copyAndPaste(1, 1, photo);
    EXPECT_EQ(r.transfers(), QStringList{"source1 dropbox:///Photos/x.jpg -> " + r.localURL()});
    EXPECT_TRUE(r.tab(1)->sourceFileHandler());

    // The source tab moved to another server: it no longer transfers the copied files.
    r.controller->selectTab(0);
    r.tab(0)->initializeWithURL(QUrl("ftp://user@host:2121/pub/"));
    r.copyAndPaste(0, 1, QUrl("ftp://other@host:2121/pub/a.txt"));
    EXPECT_EQ(r.transfers(), QStringList{"source1 ftp://other@host:2121/pub/a.txt -> " + r.localURL()});
    r.copyAndPaste(0, 1, QUrl("ftp://user@host:2121/pub/a.txt"));
    EXPECT_EQ(r.transfers(), QStringList{"tab0 ftp://user@host:2121/pub/ -> " + r.localURL()});
}
