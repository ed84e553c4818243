// The installed-application catalogue over fixture desktop entries in temporary XDG folders.
#include "core/types/ACApplicationCache.h"
#include "core/types/DesktopApplications.h"
#include "core/types/DesktopFile.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;

namespace {

// An ASSERT inside a helper returns from the helper only, so a failed open marks the test as
// failed but the test goes on. Missing parent folders are made first, an existing file is
// replaced, and the QFile destructor closes the file, so the text is on disk before a cache reads
// it.
void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Saves a plain square picture in the format given by the file suffix. The tests tell pictures
// apart by their side length, so use different sizes where the choice matters.
void writeIcon(const QString &path, int size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(path));
}

// SetUp only works out paths and creates none of these folders; each test makes what it needs, so
// a folder a test doesn't write to may be missing.
class ApplicationCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedDirs = qgetenv("XDG_DATA_DIRS");
        m_sys = m_home.path() + "/sys";
        // The caches are handed their application folders directly but no icon folder, so the icon
        // theme under m_sys has to be reached through this variable. Replacing the whole list also
        // keeps the host's data folders out.
        qputenv("XDG_DATA_DIRS", m_sys.toUtf8());
        m_user = m_home.path() + "/.local/share/applications";
        m_sysApps = m_sys + "/applications";
    }
    void TearDown() override { qputenv("XDG_DATA_DIRS", m_savedDirs); }

    test::ScratchHome m_home;
    QByteArray m_savedDirs;
    QString m_sys, m_user, m_sysApps;
};

} // namespace

TEST_F(ApplicationCacheTest, ReadsSortsAndLooksUpDesktopEntries)
{
    writeIcon(m_home.path() + "/pics/zeta.png", 64);
    writeFile(m_user + "/zeta.desktop",
              "[Desktop Entry]\nType=Application\nName=zeta viewer\nExec=zeta %f\nIcon=" +
                  m_home.path().toUtf8() + "/pics/zeta.png\nMimeType=image/png;image/jpeg;\n");
    // The quotes in Exec keep "/opt/alpha app/run" together as one program despite the space. The
    // localized name and the Name in the later action group must both leave "alpha" in place.
    writeFile(m_sysApps + "/org.example.Alpha.desktop",
              "# comment\n[Desktop Entry]\nType=Application\nName=alpha\nName[xx]=Alfa\nExec=\"/opt/alpha "
              "app/run\" --open %U\n"
              "Icon=alpha\nMimeType=text/plain;\n[Desktop Action new]\nName=ignored\n");
    // Has no Name and lies in a subfolder: it must still be listed, as "sub", and the folder
    // becomes part of its id, giving kde-sub.desktop.
    writeFile(m_sysApps + "/kde/sub.desktop", "[Desktop Entry]\nType=Application\nExec=sub\n");
    writeFile(m_sysApps + "/Beta.desktop", "[Desktop Entry]\nType=Application\nName=Beta\nExec=beta\n");
    // The user's own entry hides the system one of the same id.
    writeFile(m_sysApps + "/zeta.desktop",
              "[Desktop Entry]\nType=Application\nName=aaa system zeta\nExec=zeta\n");
    // Not offered: hidden, not an application, missing program.
    writeFile(m_sysApps + "/hidden.desktop",
              "[Desktop Entry]\nType=Application\nName=Hidden\nHidden=true\nExec=x\n");
    writeFile(m_sysApps + "/link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=http://127.0.0.1/\n");
    writeFile(m_sysApps + "/gone.desktop",
              "[Desktop Entry]\nType=Application\nName=Gone\nTryExec=/nonexistent/zembo-test\nExec=x\n");
    // Icon theme with a large and a small picture of "alpha".
    writeFile(
        m_sys + "/icons/hicolor/index.theme",
        "[Icon "
        "Theme]\nName=Hicolor\nDirectories=16x16/apps,48x48/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n\n"
        "[48x48/apps]\nSize=48\nType=Fixed\n");
    writeIcon(m_sys + "/icons/hicolor/48x48/apps/alpha.png", 48);
    writeIcon(m_sys + "/icons/hicolor/16x16/apps/alpha.png", 16);

    // The user's folder comes first in the list, and it is named again as the second argument.
    // Below, zeta from that folder has appType 1 while alpha from the system folder has 0.
    ACApplicationCache cache({m_user, m_sysApps}, m_user);
    QStringList names, ids;
    for (ACApplicationInfo *info : cache.appInfoForAllApplications()) {
        names << info->displayName();
        ids << info->bundleIdentifier();
    }
    // The order ignores case: by plain character codes "Beta" would come before "alpha". Had the
    // system zeta won, "aaa system zeta" would stand first.
    EXPECT_EQ(names, QStringList({"alpha", "Beta", "sub", "zeta viewer"}));
    EXPECT_EQ(ids,
              QStringList({"org.example.Alpha.desktop", "Beta.desktop", "kde-sub.desktop", "zeta.desktop"}));

    ACApplicationInfo *zeta = cache.appInfoForAppWithBundleIdentifier("zeta.desktop");
    ASSERT_NE(zeta, nullptr);
    EXPECT_EQ(zeta->appType(), 1);
    EXPECT_TRUE(zeta->hasInfo());
    EXPECT_EQ(zeta->executable(), "zeta");
    // The semicolon that ends the MimeType list must not add an empty third type.
    EXPECT_EQ(zeta->mimeTypes(), QStringList({"image/png", "image/jpeg"}));
    EXPECT_EQ(zeta->path(), m_user + "/zeta.desktop");
    EXPECT_EQ(zeta->description(), "AppInfo: zeta viewer (zeta.desktop)");
    EXPECT_EQ(zeta->icon().size(), QSize(64, 64));
    // Icon is an absolute path to a single 64 pixel picture, so there is no separate small file to
    // name. The small icon is scaled down from it to a height of 29, measured in
    // device-independent units so that the pixel ratio doesn't matter.
    EXPECT_TRUE(zeta->smallIconPath().isEmpty());
    EXPECT_DOUBLE_EQ(zeta->smallIcon().deviceIndependentSize().height(), 29.0)
        << "shrunk from the large icon";

    ACApplicationInfo *alpha = cache.appInfoForAppWithBundleIdentifier("org.example.Alpha.desktop");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->appType(), 0);
    EXPECT_EQ(alpha->executable(), "/opt/alpha app/run");
    EXPECT_TRUE(alpha->iconPath().endsWith("48x48/apps/alpha.png"));
    EXPECT_TRUE(alpha->smallIconPath().endsWith("16x16/apps/alpha.png"));
    // The theme's own 16 pixel picture is used as it is, not enlarged to the 29 that zeta's
    // shrunken icon gets.
    EXPECT_EQ(alpha->smallIcon().size(), QSize(16, 16));

    ACApplicationInfo *sub = cache.appInfoForAppWithBundleIdentifier("kde-sub.desktop");
    ASSERT_NE(sub, nullptr);
    // Without an Icon key both pictures are null, with no substitute, so callers have to cope with
    // that.
    EXPECT_TRUE(sub->icon().isNull());
    EXPECT_TRUE(sub->smallIcon().isNull());

    for (const char *absent : {"hidden.desktop", "link.desktop", "gone.desktop", "nothing.desktop"})
        EXPECT_EQ(cache.appInfoForAppWithBundleIdentifier(absent), nullptr) << absent;
}

// A program for a terminal runs in the desktop's terminal emulator, and is left out of the
// catalogue where there is none (started without one, nothing would appear).
TEST_F(ApplicationCacheTest, TerminalProgramsRunInATerminalOrAreLeftOut)
{
    writeFile(m_sysApps + "/editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Editor\nExec=vim %f\nTerminal=true\n");
    writeFile(m_sysApps + "/plain.desktop", "[Desktop Entry]\nType=Application\nName=Plain\nExec=plain %f\n");
    const QString tools = m_home.path() + "/tools";
    ASSERT_TRUE(QDir().mkpath(tools));
    // Restores PATH from a destructor because a failing ASSERT returns early from the test and
    // would skip a plain statement at its end.
    struct PathGuard
    {
        QByteArray saved = qgetenv("PATH");
        ~PathGuard() { qputenv("PATH", saved); }
    } pathGuard;
    // PATH is replaced, not extended, so a terminal emulator installed on the host can't be found.
    // The folder is still empty for the first check.
    qputenv("PATH", QFile::encodeName(tools));
    {
        ACApplicationCache cache({m_sysApps}, QString());
        EXPECT_EQ(cache.appInfoForAppWithBundleIdentifier("editor.desktop"), nullptr);
        ASSERT_NE(cache.appInfoForAppWithBundleIdentifier("plain.desktop"), nullptr) << "the others stay";
    }
    // xterm is found when it is the only one; x-terminal-emulator wins once it is there too.
    for (const char *name : {"xterm", "x-terminal-emulator"}) {
        // Files pile up over the passes: the first has xterm alone, the second has both. A new
        // cache is built in each pass, after the folder has changed.
        writeFile(tools + '/' + name, "#!/bin/sh\n");
        // writeFile sets no execute permission, so it is added here for the script to count as a
        // program.
        ASSERT_EQ(::chmod(QFile::encodeName(tools + '/' + name).constData(), 0755), 0);
        ACApplicationCache cache({m_sysApps}, QString());
        ACApplicationInfo *editor = cache.appInfoForAppWithBundleIdentifier("editor.desktop");
        ASSERT_NE(editor, nullptr) << name;
        EXPECT_TRUE(editor->runsInTerminal());
        // The command is a list of arguments, not a shell line, so the path with a space stays one
        // item in place of %f. The terminal is given by its full path, followed by -e and the
        // program.
        EXPECT_EQ(DesktopApplications::commandForFile(*editor, "/tmp/a b.txt"),
                  QStringList({tools + '/' + name, "-e", "vim", "/tmp/a b.txt"}));
        ACApplicationInfo *plain = cache.appInfoForAppWithBundleIdentifier("plain.desktop");
        ASSERT_NE(plain, nullptr);
        EXPECT_FALSE(plain->runsInTerminal());
        EXPECT_EQ(DesktopApplications::commandForFile(*plain, "/tmp/x"), QStringList({"plain", "/tmp/x"}));
    }
}

TEST_F(ApplicationCacheTest, MissingFoldersGiveAnEmptyCatalogue)
{
    ACApplicationCache cache({m_home.path() + "/none"}, QString());
    EXPECT_TRUE(cache.appInfoForAllApplications().empty());
    EXPECT_EQ(cache.appInfoForAppWithBundleIdentifier("x.desktop"), nullptr);
    // An info built from an identifier alone has no entry behind it, and its description says "No
    // Info" where the name would be.
    EXPECT_EQ(ACApplicationInfo("y.desktop").description(), "AppInfo: No Info (y.desktop)");
}

// A desktop entry that is a FIFO (or a link to one) is passed over at
// once: reading it used to wait for a writer for ever.
TEST_F(ApplicationCacheTest, FifoDesktopEntriesNeverBlock)
{
    QDir().mkpath(m_user);
    // The pipe lies outside m_user, so the applications folder holds only the link and the
    // catalogue has to judge the link's target.
    const QString fifo = m_home.path() + "/pipe";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, m_user + "/linked.desktop"));
    // Opening a FIFO for reading normally blocks until a writer appears, so the reads run on their
    // own thread and the test can give up waiting after kGuardMs.
    auto job = std::async(std::launch::async, [&] {
        return std::make_pair(DesktopFile::read(fifo).has_value(),
                              DesktopFile::read(m_user + "/linked.desktop").has_value());
    });
    const bool done =
        job.wait_for(std::chrono::milliseconds(zembo::test::kGuardMs)) == std::future_status::ready;
    EXPECT_TRUE(done);
    if (!done) {
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        job.wait();
        ::close(writer);
        job.wait();
    }
    // The first value is for the FIFO itself, the second for the link to it; neither read may
    // yield an entry.
    EXPECT_EQ(job.get(), std::make_pair(false, false));
    ACApplicationCache catalogue({m_user}, m_user);
    EXPECT_TRUE(catalogue.appInfoForAllApplications().empty());
}

// A FIFO named like an entry in an applications folder is skipped; reading it blocked the
// catalogue (and the start) for ever.
TEST_F(ApplicationCacheTest, AFifoAmongEntriesIsSkipped)
{
    // The ordinary entry shows that only the FIFO is passed over, not the rest of its folder.
    // Writing it first also creates m_user, which mkfifo needs because it makes no parent folders.
    writeFile(m_user + "/real.desktop", "[Desktop Entry]\nType=Application\nName=Real\nExec=real %f\n");
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_user + "/fifo.desktop").constData(), 0644), 0);
    ACApplicationCache cache({m_user}, m_user);
    EXPECT_NE(cache.appInfoForAppWithBundleIdentifier("real.desktop"), nullptr);
    EXPECT_EQ(cache.appInfoForAppWithBundleIdentifier("fifo.desktop"), nullptr);
}
