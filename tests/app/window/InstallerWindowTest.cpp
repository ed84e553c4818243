// The package installer opened from a tab of the main window, presented as the program
// presents it (inside a navigation controller, sliding in): nothing runs before the user
// answers its question. dpkg is a stand-in that records what it was given.
#include "app/browser/FileBrowserView.h"
#include "app/execution/CommandViewerRegistration.h"
#include "app/execution/ExecutionController.h"
#include "app/execution/PackageInstaller.h"
#include "app/window/FileViewController.h"
#include "core/local/FileHandlerLocal.h"
#include "core/types/ViewerScreenRegistry.h"
#include "platform/foundation/RecordingProcessIdentity.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PresentationLayer.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/Toolbar.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zembo;

namespace {

constexpr int kViewerSheetTag = 10;

struct InstallerWindow
{
    test::ScratchHome home;
    ScriptedAlertPresenter alerts;
    SavedTabs saved;
    QString folder;
    QString deb;
    QString log;
    QString savedDpkg = PackageInstaller::dpkgPath();
    std::unique_ptr<FileViewController> controller;

    InstallerWindow()
    {
        FileHandlerLocal::registerForFileURLs();
        Preferences::shared().setExternalViewers(false);
        ViewerScreenRegistry::shared().clear();
        CommandViewerRegistration::registerCommandViewers();
        folder = home.path() + "/work";
        QDir().mkpath(folder + "/pkg/DEBIAN");
        QFile control(folder + "/pkg/DEBIAN/control");
        control.open(QIODevice::WriteOnly);
        control.write(
            "Package: zembo-probe\nVersion: 1.0\nArchitecture: all\nMaintainer: t <t@t>\nDescription: t\n");
        control.close();
        deb = folder + "/probe.deb";
        EXPECT_EQ(test::runTool("dpkg-deb", {"--root-owner-group", "--build", folder + "/pkg", deb}), 0);
        log = home.path() + "/dpkg-args";
        const QString fake = home.path() + "/dpkg";
        QFile script(fake);
        script.open(QIODevice::WriteOnly);
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n").arg(log).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        PackageInstaller::dpkgPath() = fake;

        saved = SavedTabs{{QUrl::fromLocalFile(folder + "/").toString()}, 0, true};
        FileViewController::SavedTabStore store{[this] { return saved; },
                                                [this](const SavedTabs &s) { saved = s; }};
        controller = std::make_unique<FileViewController>(store);
        controller->resize(800, 600);
        controller->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->glassPane(); }, test::kGuardMs));
    }
    ~InstallerWindow()
    {
        controller.reset();
        PackageInstaller::dpkgPath() = savedDpkg;
        ViewerScreenRegistry::shared().clear();
    }

    // Opens the package as a tap on its row does, picks "Installer" from the viewer sheet and
    // waits until the installer has slid in completely with its question up (the package is
    // read on a worker meanwhile: the question may come before the slide ends or after it).
    ExecutionController *openInstaller()
    {
        alerts.answerWithTitle(kViewerSheetTag, "Installer");
        controller->browserView()->viewFileAtURLWithMimeTypeAndOrigin(QUrl::fromLocalFile(deb),
                                                                      "application/x-deb", UrlOrigin::User);
        ExecutionController *runner = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                runner = controller->window()->findChild<ExecutionController *>();
                auto *layer = controller->window()->findChild<PresentationLayer *>();
                return runner && layer && layer->findChildren<QVariantAnimation *>().isEmpty() &&
                       alerts.pendingCount() > 0;
            },
            test::kGuardMs));
        return runner;
    }
};

} // namespace

TEST(InstallerWindow, NothingRunsUntilInstallIsTapped)
{
    if (!test::requireTool("dpkg-deb"))
        return;
    InstallerWindow w;
    ExecutionController *runner = w.openInstaller();
    ASSERT_NE(runner, nullptr);
    ASSERT_EQ(w.alerts.pendingCount(), 1);
    EXPECT_EQ(w.alerts.presented().last().tag, CommandViewerRegistration::kInstallQuestionTag);
    EXPECT_TRUE(w.alerts.presented().last().message.startsWith("Install zembo-probe 1.0 (all)?"));
    // Presented and shown: still nothing started.
    QCoreApplication::processEvents();
    EXPECT_TRUE(runner->consoleText().isEmpty());
    EXPECT_FALSE(QFile::exists(w.log));

    QSignalSpy finished(runner, &ExecutionController::finished);
    ASSERT_TRUE(w.alerts.respond(CommandViewerRegistration::kInstallQuestionTag, 1));
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    EXPECT_EQ(runner->resultCode(), 0);
    QFile args(w.log);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_TRUE(args.readAll().startsWith("-i\n"));
}

TEST(InstallerWindow, CancelRunsNothingAndClosesTheScreen)
{
    if (!test::requireTool("dpkg-deb"))
        return;
    InstallerWindow w;
    ExecutionController *runner = w.openInstaller();
    ASSERT_NE(runner, nullptr);
    QPointer<ExecutionController> watched(runner);
    ASSERT_TRUE(w.alerts.respond(CommandViewerRegistration::kInstallQuestionTag, 0));
    // The screen goes (after its slide out): the witness that the answer was handled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, test::kGuardMs));
    EXPECT_FALSE(QFile::exists(w.log));
}

// The installer's bars take the colours of the tab's bar, as the archive browser's do.
TEST(InstallerWindow, BarsTakeTheTabsBarColour)
{
    if (!test::requireTool("dpkg-deb"))
        return;
    InstallerWindow w;
    const QColor tint(10, 80, 160);
    w.controller->browserView()->setTintColor(tint);
    ExecutionController *runner = w.openInstaller();
    ASSERT_NE(runner, nullptr);
    NavigationController *nav = runner->navigationController();
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->navigationBar()->barTintColor(), std::optional<QColor>(tint));
    EXPECT_EQ(nav->toolbar()->barTintColor(), std::optional<QColor>(tint));
    ASSERT_TRUE(w.alerts.respond(CommandViewerRegistration::kInstallQuestionTag, 0));
}

// Without root dpkg can only refuse: choosing Installer says that installing needs the program
// to run as root, and nothing else happens (no screen, no copy of the package, no dpkg).
TEST(InstallerWindow, PlainUserIsToldInstallingNeedsRootAndNothingRuns)
{
    if (!test::requireTool("dpkg-deb"))
        return;
    InstallerWindow w;
    ProcessIdentity::User user = RecordingProcessIdentity::defaultUser();
    user.uid = ::getuid() == 0 ? 1000 : ::getuid();
    user.home = w.home.path();
    RecordingProcessIdentity plain(false, user);
    RecordingProcessIdentity::Installer installed(plain);
    const QStringList copiesBefore =
        QDir(QDir::tempPath()).entryList({".zembo-install-*"}, QDir::Dirs | QDir::Hidden);

    w.alerts.answerWithTitle(kViewerSheetTag, "Installer");
    w.controller->browserView()->viewFileAtURLWithMimeTypeAndOrigin(QUrl::fromLocalFile(w.deb),
                                                                    "application/x-deb", UrlOrigin::User);
    // The witness that the choice was handled: the alert is up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.alerts.isShowing(CommandViewerRegistration::kNeedsRootTag); },
                                test::kGuardMs));
    const AlertRequest alert = w.alerts.presented().last();
    EXPECT_EQ(alert.title, "Error");
    EXPECT_EQ(alert.message, "Installing a package needs Zembo to run as root.");
    EXPECT_EQ(alert.buttonTitles(), QStringList{"Close"});
    EXPECT_FALSE(w.alerts.presentedTags().contains(CommandViewerRegistration::kInstallQuestionTag));
    EXPECT_EQ(w.controller->window()->findChild<ExecutionController *>(), nullptr);
    ASSERT_TRUE(w.alerts.respond(CommandViewerRegistration::kNeedsRootTag, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.controller->window()->findChild<ExecutionController *>(), nullptr);
    EXPECT_FALSE(QFile::exists(w.log));
    EXPECT_EQ(QDir(QDir::tempPath()).entryList({".zembo-install-*"}, QDir::Dirs | QDir::Hidden),
              copiesBefore);
}
