#include "platform/device/TweakLoader.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using zembo::test::requireTool;
using zembo::test::runTool;

namespace {

// Builds a tiny shared library answering `value` from zembo_tweak_value().
bool buildLibrary(const QString &path, int value)
{
    const QString source = path + QStringLiteral(".c");
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("int zembo_tweak_value(void) { return %1; }\n").arg(value).toUtf8());
    file.close();
    QByteArray err;
    const int rc = runTool(QStringLiteral("cc"), {"-shared", "-fPIC", "-o", path, source}, nullptr, {}, &err);
    EXPECT_EQ(rc, 0) << err.toStdString();
    QFile::remove(source);
    return rc == 0;
}

int valueOf(void *handle)
{
    using Fn = int (*)();
    auto fn = reinterpret_cast<Fn>(::dlsym(handle, "zembo_tweak_value"));
    return fn ? fn() : -1;
}

void setMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A scratch folder reached from "/" through folders of root that nobody else may write (the
// temporary folder is writable by everyone, so the loader would refuse anything under it).
// Only root can make one: a failure in CI, a skip elsewhere.
std::unique_ptr<QTemporaryDir> trustedScratch()
{
    if (::geteuid() != 0) {
        EXPECT_FALSE(zembo::test::inCI()) << "CI must run as root";
        return nullptr;
    }
    auto dir = std::make_unique<QTemporaryDir>(QStringLiteral("/var/lib/zembo-tweaks-XXXXXX"));
    EXPECT_TRUE(dir->isValid());
    if (!dir->isValid())
        return nullptr;
    EXPECT_EQ(::chmod(QFile::encodeName(dir->path()).constData(), 0755), 0);
    return dir;
}

} // namespace

TEST(TweakLoader, LoadsOnlyTrustedLibraries)
{
    if (!requireTool(QStringLiteral("cc")))
        return;
    struct Case
    {
        const char *name;
        mode_t fileMode;
        mode_t folderMode;
        bool trustedOwner; // the file's owner is the one the loader trusts (else: nobody)
        TweakLoader::Outcome outcome;
    };
    const Case cases[] = {
        {"trusted", 0755, 0755, true, TweakLoader::Outcome::Loaded},
        {"read-only", 0444, 0755, true, TweakLoader::Outcome::Loaded},
        {"group-writable", 0775, 0755, true, TweakLoader::Outcome::Refused},
        {"others-writable", 0757, 0755, true, TweakLoader::Outcome::Refused},
        {"other owner", 0755, 0755, false, TweakLoader::Outcome::Refused},
        {"group-writable folder", 0755, 0775, true, TweakLoader::Outcome::Refused},
    };
    int value = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QTemporaryDir> scratch = trustedScratch();
        if (!scratch)
            return;
        const QString folder = scratch->filePath(QStringLiteral("tweaks"));
        ASSERT_TRUE(QDir().mkdir(folder));
        const QString library = folder + QStringLiteral("/Activator.dylib");
        ASSERT_TRUE(buildLibrary(library, ++value));
        setMode(library, c.fileMode);
        setMode(folder, c.folderMode);
        if (!c.trustedOwner) {
            ASSERT_EQ(::lchown(QFile::encodeName(library).constData(), 65534, 65534), 0);
        }
        const QList<TweakLoader::Attempt> attempts = TweakLoader(folder, ::geteuid()).loadAll();
        ASSERT_EQ(attempts.size(), 16);
        EXPECT_EQ(attempts[0].path, library);
        EXPECT_EQ(attempts[0].outcome, c.outcome);
        if (c.outcome == TweakLoader::Outcome::Loaded) {
            EXPECT_EQ(valueOf(attempts[0].handle), value);
        }
        for (int i = 1; i < attempts.size(); ++i)
            EXPECT_EQ(attempts[i].outcome,
                      c.folderMode == 0755 ? TweakLoader::Outcome::Missing : TweakLoader::Outcome::Refused);
    }
}

// Every folder from "/" down to the tweak folder is checked and none is reached through a
// link: a parent of the tweak folder that an ordinary user owns, or one that everyone may
// write, let that user swap the folder below it. A library that is a link is not followed.
TEST(TweakLoader, ChecksEveryFolderFromTheRootDown)
{
    if (!requireTool(QStringLiteral("cc")))
        return;
    struct Case
    {
        const char *name;
        std::function<QString(const QString &scratch)> plant; // answers the tweak folder
        TweakLoader::Outcome outcome;
    };
    const auto tweaks = [](const QString &parent) {
        const QString folder = parent + QStringLiteral("/tweaks");
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(buildLibrary(folder + QStringLiteral("/Activator.dylib"), 5));
        return folder;
    };
    const Case cases[] = {
        {"all root's", [&](const QString &s) { return tweaks(s + QStringLiteral("/zembo")); },
         TweakLoader::Outcome::Loaded},
        {"parent owned by a user",
         [&](const QString &s) {
             const QString folder = tweaks(s + QStringLiteral("/zembo"));
             EXPECT_EQ(::chown(QFile::encodeName(s + QStringLiteral("/zembo")).constData(), 65534, 65534), 0);
             return folder;
         },
         TweakLoader::Outcome::Refused},
        {"parent writable by everyone",
         [&](const QString &s) {
             const QString folder = tweaks(s + QStringLiteral("/zembo"));
             setMode(s + QStringLiteral("/zembo"), 01777);
             return folder;
         },
         TweakLoader::Outcome::Refused},
        {"folder reached through a link",
         [&](const QString &s) {
             tweaks(s + QStringLiteral("/real"));
             EXPECT_EQ(::symlink("real", QFile::encodeName(s + QStringLiteral("/zembo")).constData()), 0);
             return s + QStringLiteral("/zembo/tweaks");
         },
         TweakLoader::Outcome::Refused},
        {"library is a link",
         [&](const QString &s) {
             const QString folder = tweaks(s + QStringLiteral("/zembo"));
             const QString library = folder + QStringLiteral("/Activator.dylib");
             EXPECT_TRUE(QFile::rename(library, folder + QStringLiteral("/real.so")));
             EXPECT_EQ(::symlink("real.so", QFile::encodeName(library).constData()), 0);
             return folder;
         },
         TweakLoader::Outcome::Refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QTemporaryDir> scratch = trustedScratch();
        if (!scratch)
            return;
        const QString folder = c.plant(scratch->path());
        const QList<TweakLoader::Attempt> attempts = TweakLoader(folder).loadAll();
        ASSERT_EQ(attempts.size(), 16);
        EXPECT_EQ(attempts[0].outcome, c.outcome);
        if (c.outcome == TweakLoader::Outcome::Loaded) {
            EXPECT_EQ(valueOf(attempts[0].handle), 5);
        }
    }
    // Under the temporary folder (writable by everyone) nothing is loaded.
    QTemporaryDir underTmp;
    setMode(underTmp.path(), 0755);
    ASSERT_TRUE(buildLibrary(underTmp.filePath(QStringLiteral("Activator.dylib")), 6));
    EXPECT_EQ(TweakLoader(underTmp.path(), ::geteuid()).loadAll()[0].outcome, TweakLoader::Outcome::Refused);
}

// The default trusts root only: a library owned by root is loaded (when the tests run as
// root, as in CI); the name listed twice loads twice without harm; a file that is no
// library fails without stopping the others.
TEST(TweakLoader, RootOwnedListAndBrokenFiles)
{
    if (!requireTool(QStringLiteral("cc")))
        return;
    const std::unique_ptr<QTemporaryDir> scratch = trustedScratch();
    if (!scratch)
        return;
    QTemporaryDir &dir = *scratch;
    ASSERT_TRUE(buildLibrary(dir.path() + QStringLiteral("/RotationInhibitor.dylib"), 7));
    QFile broken(dir.path() + QStringLiteral("/libstatusbar.dylib"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a library");
    broken.close();
    setMode(broken.fileName(), 0644);

    const QList<TweakLoader::Attempt> attempts = TweakLoader(dir.path()).loadAll();
    ASSERT_EQ(attempts.size(), 16);
    const QStringList &names = TweakLoader::libraryNames();
    EXPECT_EQ(names.count(QStringLiteral("RotationInhibitor.dylib")), 2);
    const auto expected = TweakLoader::Outcome::Loaded;
    const auto expectedBroken = TweakLoader::Outcome::Failed;
    const auto expectedOther = TweakLoader::Outcome::Missing;
    for (int i = 0; i < attempts.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        if (names[i] == QLatin1String("RotationInhibitor.dylib")) {
            EXPECT_EQ(attempts[i].outcome, expected);
            EXPECT_EQ(valueOf(attempts[i].handle), 7);
        } else if (names[i] == QLatin1String("libstatusbar.dylib")) {
            EXPECT_EQ(attempts[i].outcome, expectedBroken);
        } else {
            EXPECT_EQ(attempts[i].outcome, expectedOther);
        }
    }
    EXPECT_EQ(attempts[10].handle, attempts[11].handle);

    const QList<TweakLoader::Attempt> none = TweakLoader(dir.path() + QStringLiteral("/absent")).loadAll();
    for (const TweakLoader::Attempt &attempt : none)
        EXPECT_EQ(attempt.outcome, TweakLoader::Outcome::Missing);
}
