#include "platform/device/TweakLoader.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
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
        QTemporaryDir dir;
        const QString library = dir.path() + QStringLiteral("/Activator.dylib");
        ASSERT_TRUE(buildLibrary(library, ++value));
        setMode(library, c.fileMode);
        setMode(dir.path(), c.folderMode);
        if (!c.trustedOwner) {
            // Only root can give a file away; CI runs as root.
            if (::geteuid() != 0) {
                EXPECT_FALSE(zembo::test::inCI()) << "CI must run as root";
                continue;
            }
            ASSERT_EQ(::lchown(QFile::encodeName(library).constData(), 65534, 65534), 0);
        }
        const QList<TweakLoader::Attempt> attempts = TweakLoader(dir.path(), ::geteuid()).loadAll();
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

// The default trusts root only: a library owned by root is loaded (when the tests run as
// root, as in CI); the name listed twice loads twice without harm; a file that is no
// library fails without stopping the others.
TEST(TweakLoader, RootOwnedListAndBrokenFiles)
{
    if (!requireTool(QStringLiteral("cc")))
        return;
    QTemporaryDir dir;
    setMode(dir.path(), 0755);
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
    const auto expected = ::geteuid() == 0 ? TweakLoader::Outcome::Loaded : TweakLoader::Outcome::Refused;
    const auto expectedBroken =
        ::geteuid() == 0 ? TweakLoader::Outcome::Failed : TweakLoader::Outcome::Refused;
    // Not running as root, the folder itself is not root's: nothing in it is tried.
    const auto expectedOther =
        ::geteuid() == 0 ? TweakLoader::Outcome::Missing : TweakLoader::Outcome::Refused;
    for (int i = 0; i < attempts.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        if (names[i] == QLatin1String("RotationInhibitor.dylib")) {
            EXPECT_EQ(attempts[i].outcome, expected);
            if (expected == TweakLoader::Outcome::Loaded) {
                EXPECT_EQ(valueOf(attempts[i].handle), 7);
            }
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
