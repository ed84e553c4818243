// The command runner with real commands, and the installer with a stand-in dpkg.

#include "support/Guard.h"
#include "support/TestSupport.h"

#include "app/execution/CommandViewerRegistration.h"
#include "app/execution/ConsoleView.h"
#include "app/execution/ExecutionController.h"
#include "app/execution/ExecutionControllerDelegate.h"
#include "app/execution/PackageInstaller.h"
#include "core/archive/ZipUtilities.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/ScriptedAlertPresenter.h"
#include "platform/ui/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace zembo::test {
namespace {

struct CountingDelegate : ExecutionControllerDelegate
{
    int updates = 0;
    void directoryUpdated() override { ++updates; }
};

ProcessRunner::Options shell(const QString &script)
{
    ProcessRunner::Options options;
    options.arguments = {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script};
    return options;
}

// Runs the command to its end and answers the console's text after the header.
QString runToEnd(ExecutionController &c, int timeoutMs = kGuardMs)
{
    QSignalSpy finished(&c, &ExecutionController::finished);
    c.executeCommand();
    EXPECT_TRUE(finished.count() > 0 || finished.wait(timeoutMs));
    const QString text = c.consoleText();
    const qsizetype body = text.indexOf(QStringLiteral("\n\n"));
    return body < 0 ? text : text.mid(body + 2);
}

TEST(ExecutionController, NoOutputShowsHeaderAndResult)
{
    ExecutionController c(shell(QStringLiteral("true")));
    EXPECT_EQ(c.title(), QStringLiteral("Program Execution"));
    EXPECT_FALSE(c.doneItem()->isEnabled());
    EXPECT_EQ(runToEnd(c), QStringLiteral("\nFinished with Result Code: 0\n"));
    EXPECT_TRUE(c.consoleText().startsWith(QStringLiteral("Executing Command: /bin/sh -c true\n\n")));
    EXPECT_TRUE(c.doneItem()->isEnabled());
}

TEST(ExecutionController, OutputOrderLongLinesAndExitStatus)
{
    const QString line(200, u'x');
    ExecutionController c(
        shell(QStringLiteral("echo out1; echo err1 >&2; echo %1; echo err2 >&2; exit 1").arg(line)));
    EXPECT_EQ(runToEnd(c),
              QStringLiteral("out1\nerr1\n%1\nerr2\n\nFinished with Result Code: 1\n").arg(line));
    EXPECT_EQ(c.resultCode(), 1);
}

TEST(ExecutionController, NewOutputBringsTheEndBackIntoView)
{
    ExecutionController c(shell(QStringLiteral("true")));
    c.resize(400, 300);
    for (int i = 0; i < 200; ++i)
        c.appendToStatusView(QStringLiteral("line %1\n").arg(i));
    QScrollBar *bar = c.statusView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    ASSERT_FALSE(c.statusView()->followsEnd());
    c.appendToStatusView(QStringLiteral("newest\n"));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(c.statusView()->followsEnd());
}

TEST(ExecutionController, OneDecoderForTheWholeStream)
{
    // "é" written byte by byte with a pause between, then a byte that is no UTF-8, then a NUL.
    ExecutionController c(
        shell(QStringLiteral("printf '\\303'; sleep 0.3; printf '\\251 \\377 a\\000b\\n'")));
    EXPECT_EQ(runToEnd(c), QStringLiteral(u"é \uFFFD a") + QChar(0) +
                               QStringLiteral("b\n\nFinished with Result Code: 0\n"));
}

TEST(ExecutionController, SignalAndStartFailureCodes)
{
    ExecutionController killed(shell(QStringLiteral("kill -9 $$")));
    runToEnd(killed);
    EXPECT_EQ(killed.resultCode(), 128 + SIGKILL);
    ProcessRunner::Options missing;
    missing.arguments = {QStringLiteral("/nonexistent/program")};
    ExecutionController failed(missing);
    runToEnd(failed);
    EXPECT_EQ(failed.resultCode(), -1);
    EXPECT_TRUE(failed.consoleText().endsWith(QStringLiteral("\nFinished with Result Code: -1\n")));
}

TEST(ExecutionController, CancelEndsTheCommandAndItsChildren)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("child"));
    ExecutionController c(shell(QStringLiteral("sleep 100 & echo $! > '%1'; sleep 100").arg(pidFile)));
    QSignalSpy finished(&c, &ExecutionController::finished);
    c.executeCommand();
    ASSERT_TRUE(waitFor([&] { return QFileInfo(pidFile).size() > 0; }));
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t child = pid_t(f.readAll().trimmed().toInt());
    ASSERT_GT(child, 0);
    EXPECT_FALSE(c.doneItem()->isEnabled());
    c.cancelAction();
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    EXPECT_TRUE(c.consoleText().endsWith(
        QStringLiteral("Cancelled.\n\nFinished with Result Code: %1\n").arg(128 + SIGTERM)));
    // The background child went with its group (wait for its parent, init, to reap it).
    EXPECT_TRUE(waitFor([&] { return ::kill(child, 0) != 0; }));
}

// Cancel at once, before the event loop has reported the start, and a screen destroyed while
// its command runs: both end the command's group, and the destruction crashes nothing.
TEST(ExecutionController, CancelRightAfterTheStartAndDestructionWhileRunningEndTheCommand)
{
    QTemporaryDir dir;
    {
        ExecutionController c(shell(QStringLiteral("sleep 100")));
        QSignalSpy finished(&c, &ExecutionController::finished);
        c.executeCommand();
        c.cancelAction();
        ASSERT_TRUE(finished.wait(test::kGuardMs));
        EXPECT_EQ(c.resultCode(), 128 + SIGTERM);
    }
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    pid_t shellPid = 0;
    {
        ExecutionController c(shell(QStringLiteral("echo $$ > '%1'; sleep 100").arg(pidFile)));
        c.executeCommand();
        ASSERT_TRUE(waitFor([&] { return QFileInfo(pidFile).size() > 0; }));
        QFile f(pidFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        shellPid = pid_t(f.readAll().trimmed().toInt());
        ASSERT_GT(shellPid, 0);
    }
    EXPECT_NE(::kill(shellPid, 0), 0);
}

TEST(ExecutionController, OutputStaysAtTheCap)
{
    ExecutionController c(shell(QStringLiteral("yes 0123456789abcdef | head -c 16777216")));
    const QString body = runToEnd(c);
    EXPECT_TRUE(c.consoleText().contains(QStringLiteral("[earlier output was dropped]")));
    EXPECT_LE(c.consoleText().size(), ExecutionController::kConsoleLimit + 1000);
    EXPECT_TRUE(body.endsWith(QStringLiteral("\nFinished with Result Code: 0\n")));
}

// Dropping output at the cap can cut a character in two: decoding starts again at a whole one.
TEST(ExecutionController, OutputCutAtTheCapKeepsWholeCharacters)
{
    ExecutionController c(shell(QStringLiteral("yes 'ééé' | head -c 21000000")));
    const QString body = runToEnd(c);
    EXPECT_TRUE(c.consoleText().contains(QStringLiteral("[earlier output was dropped]")));
    EXPECT_FALSE(body.contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(body.endsWith(QStringLiteral(u"ééé\n\nFinished with Result Code: 0\n")));
}

// While output floods in the console may show only its newest part; once the command slows
// down or falls silent (its last line may come with the flood's end: no pause between), the
// whole of what the console keeps is there, before the command ends.
TEST(ExecutionController, AfterAFloodTheConsoleHoldsItsWholeShare)
{
    for (const char *pause : {"sleep 0.3;", ""}) {
        SCOPED_TRACE(pause);
        ExecutionController c(
            shell(QStringLiteral("yes 0123456789abcdef | head -c 20400000; %1 echo end; sleep 1000")
                      .arg(QLatin1String(pause))));
        QSignalSpy finished(&c, &ExecutionController::finished);
        c.executeCommand();
        // The command stays until cancelled.
        EXPECT_TRUE(waitFor([&] {
            const QString text = c.consoleText();
            return text.endsWith(QStringLiteral("\nend\n")) &&
                   text.size() > ExecutionController::kConsoleLimit - 100;
        }));
        EXPECT_EQ(finished.count(), 0);
        const QString text = c.consoleText();
        EXPECT_TRUE(text.endsWith(QStringLiteral("0123456789abcdef\nend\n")));
        EXPECT_GT(text.size(), ExecutionController::kConsoleLimit - 100);
        EXPECT_LE(text.size(),
                  ExecutionController::kConsoleLimit + ExecutionController::kConsoleLimit / 8 + 1000);
        c.cancelAction();
        EXPECT_TRUE(finished.count() > 0 || finished.wait(test::kGuardMs));
    }
}

TEST(ExecutionController, DoneTellsTheDelegateOnce)
{
    ExecutionController c(shell(QStringLiteral("true")));
    CountingDelegate delegate;
    c.setDelegate(&delegate);
    c.doneAction();
    EXPECT_EQ(delegate.updates, 0) << "Done is off while the command runs";
    runToEnd(c);
    c.doneAction();
    EXPECT_EQ(delegate.updates, 1);
}

class Installer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = AlertPresenter::setShared(&m_alerts);
        m_savedDpkg = PackageInstaller::dpkgPath();
        // A temporary folder of the test's own, so the private folders counted are this test's.
        m_savedTemp = qgetenv("TMPDIR");
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("tmp"))));
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))));
        // A stand-in dpkg that records its arguments, one per line, keeps a copy of the
        // package it was given and notes the owner and mode of that package's folder.
        m_log = m_dir.filePath(QStringLiteral("args"));
        const QString fake = m_dir.filePath(QStringLiteral("dpkg"));
        QFile script(fake);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(
            QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\necho "
                           "\"$DEBIAN_FRONTEND $PATH\" >> '%1'\nfor last in \"$@\"; do :; done\n"
                           "cp -- \"$last\" '%2'\nstat -c '%u %a' -- \"$(dirname -- \"$last\")\" > '%3'\n")
                .arg(m_log, installed(), m_dir.filePath(QStringLiteral("folder")))
                .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        PackageInstaller::dpkgPath() = fake;
    }
    void TearDown() override
    {
        PackageInstaller::dpkgPath() = m_savedDpkg;
        AlertPresenter::setShared(m_saved);
        if (m_savedTemp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_savedTemp);
    }

    QString installed() const { return m_dir.filePath(QStringLiteral("installed.deb")); }

    // A package made by dpkg-deb, at the name given inside the test's folder.
    QString buildPackage(const QString &fileName = QStringLiteral("-x y.deb"),
                         const QByteArray &name = "zembo-test", const QByteArray &version = "1.2-3")
    {
        if (!requireTool(QStringLiteral("dpkg-deb")))
            return {};
        const QString pkg = m_dir.filePath(QStringLiteral("pkg-") + QString::fromUtf8(name));
        QDir().mkpath(pkg + QStringLiteral("/DEBIAN"));
        QFile control(pkg + QStringLiteral("/DEBIAN/control"));
        EXPECT_TRUE(control.open(QIODevice::WriteOnly));
        control.write("Package: " + name + "\nVersion: " + version +
                      "\nArchitecture: all\nMaintainer: T <t@example.org>\nDescription: test\n");
        control.close();
        const QString deb = m_dir.filePath(fileName);
        EXPECT_EQ(runTool(QStringLiteral("dpkg-deb"),
                          {QStringLiteral("--root-owner-group"), QStringLiteral("--build"), pkg, deb}),
                  0);
        return deb;
    }

    // The installer's private folders left in the temporary folder.
    static QStringList privateFolders()
    {
        return QDir(QDir::tempPath())
            .entryList({QStringLiteral(".zembo-install-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    // The alert an installer for path shows when it appears, which closes it.
    QString refusal(const QString &path)
    {
        const qsizetype before = m_alerts.presented().size();
        std::unique_ptr<ExecutionController> runner(
            CommandViewerRegistration::installerFor(path, UrlOrigin::User, nullptr));
        if (!runner)
            return QStringLiteral("no installer");
        runner->viewDidAppear(false);
        if (!QTest::qWaitFor([&] { return m_alerts.presented().size() > before; }, test::kGuardMs))
            return QStringLiteral("no alert");
        EXPECT_FALSE(runner->isPreparing());
        return m_alerts.presented().last().message;
    }

    QTemporaryDir m_dir{scratchTemplate()};
    QString m_log;
    QString m_savedDpkg;
    QByteArray m_savedTemp;
    ScriptedAlertPresenter m_alerts;
    AlertPresenter *m_saved = nullptr;
};

// dpkg gets its arguments as they are, the package being a copy of the file in a private
// folder of the process's own (mode 0700), which is gone once dpkg has finished.
TEST_F(Installer, AsksThenRunsDpkgWithLiteralArguments)
{
    const QString deb = buildPackage();
    if (deb.isEmpty())
        return;
    ExecutionController *runner = CommandViewerRegistration::installerFor(deb, UrlOrigin::Outside, nullptr);
    ASSERT_NE(runner, nullptr);
    EXPECT_EQ(runner->title(), QStringLiteral("Installer"));
    m_alerts.answer(CommandViewerRegistration::kInstallQuestionTag, 1);
    QSignalSpy finished(runner, &ExecutionController::finished);
    runner->viewDidAppear(false);
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    const AlertRequest &question = m_alerts.presented().first();
    EXPECT_TRUE(question.message.startsWith(QStringLiteral(
        "Install zembo-test 1.2-3 (all)? Its installation scripts run with full privileges.\n")));
    QFile log(m_log);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.mid(0, 4), (QList<QByteArray>{"-i", "--force-confdef", "--force-confold", "--"}));
    const QString copy = QFile::decodeName(lines[4]);
    EXPECT_NE(copy, deb);
    EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("-x y.deb"));
    EXPECT_TRUE(QFileInfo(copy).path().startsWith(QDir::tempPath() + QStringLiteral("/.zembo-install-")));
    EXPECT_EQ(lines[5], "noninteractive /usr/sbin:/usr/bin:/sbin:/bin");
    EXPECT_EQ(runTool(QStringLiteral("cmp"), {deb, installed()}), 0);
    QFile folder(m_dir.filePath(QStringLiteral("folder")));
    ASSERT_TRUE(folder.open(QIODevice::ReadOnly));
    EXPECT_EQ(folder.readAll(), QByteArray::number(::geteuid()) + " 700\n");
    EXPECT_FALSE(entryExists(QFileInfo(copy).path()));
    EXPECT_EQ(privateFolders(), QStringList());
    delete runner;
}

// A file put at the path after the question was made is not what gets installed: the question
// and dpkg both have the copy made when the installer opened.
TEST_F(Installer, AFileSwappedInAfterTheQuestionIsNotInstalled)
{
    const QString deb = buildPackage(QStringLiteral("tool.deb"));
    const QString other = buildPackage(QStringLiteral("other.deb"), "zembo-other", "6.6");
    if (deb.isEmpty() || other.isEmpty())
        return;
    const QString original = m_dir.filePath(QStringLiteral("original.deb"));
    ASSERT_TRUE(QFile::copy(deb, original));
    ExecutionController *runner = CommandViewerRegistration::installerFor(deb, UrlOrigin::User, nullptr);
    ASSERT_NE(runner, nullptr);
    QSignalSpy finished(runner, &ExecutionController::finished);
    runner->viewDidAppear(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_alerts.pendingCount() == 1; }, test::kGuardMs));
    ASSERT_EQ(privateFolders().size(), 1);
    // The user's process swaps the file while the question is up.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(deb).constData()), 0);
    EXPECT_TRUE(
        m_alerts.presented().first().message.startsWith(QStringLiteral("Install zembo-test 1.2-3 (all)?")));
    ASSERT_TRUE(m_alerts.respond(CommandViewerRegistration::kInstallQuestionTag, 1));
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    EXPECT_EQ(runTool(QStringLiteral("cmp"), {original, installed()}), 0);
    EXPECT_NE(runTool(QStringLiteral("cmp"), {deb, installed()}), 0);
    EXPECT_EQ(privateFolders(), QStringList());
    delete runner;
}

// The screen answers at once while the copy is made on a worker; Cancel meanwhile closes it,
// asks nothing and leaves no copy once the worker is done.
TEST_F(Installer, TheCopyIsMadeOnAWorkerAndCancelMeanwhileLeavesNone)
{
    const QString deb = buildPackage();
    if (deb.isEmpty())
        return;
    std::unique_ptr<ExecutionController> runner(
        CommandViewerRegistration::installerFor(deb, UrlOrigin::User, nullptr));
    ASSERT_TRUE(runner);
    runner->viewDidAppear(false);
    EXPECT_TRUE(runner->isPreparing());
    runner->cancelAction();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner->isPreparing(); }, test::kGuardMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return privateFolders().isEmpty(); }, test::kGuardMs));
    EXPECT_TRUE(m_alerts.presented().isEmpty());
    runner->viewDidAppear(false);
    EXPECT_FALSE(runner->isPreparing());
    EXPECT_FALSE(QFileInfo::exists(m_log));
}

TEST_F(Installer, CancelRunsNothingAndATextFileIsRefused)
{
    const QString deb = buildPackage();
    if (deb.isEmpty())
        return;
    ExecutionController *runner = CommandViewerRegistration::installerFor(deb, UrlOrigin::User, nullptr);
    ASSERT_NE(runner, nullptr);
    m_alerts.answer(CommandViewerRegistration::kInstallQuestionTag, 0);
    QSignalSpy answered(&m_alerts, &ScriptedAlertPresenter::alertAnswered);
    runner->viewDidAppear(false);
    ASSERT_TRUE(answered.wait(test::kGuardMs));
    // The screen appearing again after the answer starts nothing either.
    runner->viewDidAppear(false);
    runner->executeCommand();
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(m_log));
    EXPECT_FALSE(runner->isFinished());
    EXPECT_TRUE(runner->consoleText().isEmpty());
    EXPECT_EQ(privateFolders().size(), 1);
    delete runner;
    EXPECT_EQ(privateFolders(), QStringList());

    const QString text = m_dir.filePath(QStringLiteral("notes.deb"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain text\n");
    f.close();
    EXPECT_EQ(refusal(text), QStringLiteral("This file is not a valid Debian package."));
}

// A temporary folder too small for the package (a 1 MiB tmpfs): the installer says there is no
// space there, not that the file could not be read, and leaves nothing behind.
TEST_F(Installer, AFullTemporaryFolderIsReportedAsNoSpace)
{
    if (::geteuid() != 0) {
        if (inCI())
            FAIL() << "CI runs as root: the tmpfs mount is needed";
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    // 3 MiB that do not compress: the package stays larger than the folder.
    const QString pkg = m_dir.filePath(QStringLiteral("pkg-zembo-test/usr/share/zembo-test"));
    ASSERT_TRUE(QDir().mkpath(pkg));
    QByteArray noise;
    ASSERT_EQ(runTool(QStringLiteral("head"),
                      {QStringLiteral("-c"), QString::number(3 << 20), QStringLiteral("/dev/urandom")},
                      &noise),
              0);
    QFile data(pkg + QStringLiteral("/noise"));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.write(noise);
    data.close();
    const QString deb = buildPackage(QStringLiteral("big.deb"));
    if (deb.isEmpty())
        return;
    ASSERT_GT(QFileInfo(deb).size(), 2 << 20);
    const QString small = m_dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(small));
    ASSERT_EQ(
        runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=1m"), QStringLiteral("tmpfs"), small}),
        0);
    const std::unique_ptr<const QString, void (*)(const QString *)> mounted(
        &small, [](const QString *point) { runTool(QStringLiteral("umount"), {*point}); });
    qputenv("TMPDIR", QFile::encodeName(small));
    EXPECT_EQ(refusal(deb), QStringLiteral("There is not enough free space in the temporary folder ") +
                                small + QStringLiteral(" to copy the package."));
    EXPECT_EQ(QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

ProcessRunner::Options unarchiverCommand(const QString &archive)
{
    ProcessRunner::Options options;
    options.arguments = ZipUtilities::extractCommandForCompressedFile(archive);
    return options;
}

// The unarchiver: its extractor run by the console as the viewer runs it.
class Unarchiver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedExtract = ZipUtilities::extractProgramPath();
        ZipUtilities::extractProgramPath() = QStringLiteral(ZEMBO_EXTRACT);
    }
    void TearDown() override { ZipUtilities::extractProgramPath() = m_savedExtract; }

    // Everything in the folder, hidden names included, as find sees it.
    QStringList contents() const
    {
        QByteArray out;
        EXPECT_EQ(runTool(QStringLiteral("find"),
                          {m_dir.path(), QStringLiteral("-mindepth"), QStringLiteral("1"),
                           QStringLiteral("-printf"), QStringLiteral("%P\\n")},
                          &out),
                  0);
        QStringList names = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
        names.sort();
        return names;
    }

    QTemporaryDir m_dir;
    QString m_savedExtract;
};

// Cancel while a member is being written, about a third of the way: the extractor takes its
// hidden folder and the partial file with it.
TEST_F(Unarchiver, CancelLeavesNoPrivateFolderOrPartialFile)
{
    if (!requireTool(QStringLiteral("python3")))
        return;
    constexpr qint64 kMember = 128LL << 20;
    const QString archive = m_dir.filePath(QStringLiteral("bomb.zip"));
    ASSERT_EQ(runTool(QStringLiteral("python3"), {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("zip64"),
                                                  archive, QString::number(kMember)}),
              0);
    ExecutionController c(unarchiverCommand(archive));
    QSignalSpy finished(&c, &ExecutionController::finished);
    c.executeCommand();
    // The partial member in the private folder, watched until it holds 30 % of its bytes.
    qint64 partial = 0;
    waitFor(
        [&] {
            const QStringList hidden =
                QDir(m_dir.path()).entryList({QStringLiteral(".zembo-extract-*")}, QDir::Dirs | QDir::Hidden);
            if (!hidden.isEmpty())
                partial = QFileInfo(m_dir.filePath(hidden.first() + QStringLiteral("/big"))).size();
            return partial >= kMember * 3 / 10 || !finished.isEmpty();
        },
        kGuardMs, 1);
    ASSERT_GE(partial, kMember * 3 / 10);
    ASSERT_TRUE(finished.isEmpty()) << "the extraction ended before the cancel";
    c.cancelAction();
    ASSERT_TRUE(finished.wait(test::kGuardMs));
    EXPECT_EQ(c.resultCode(), 4) << c.consoleText().toStdString();
    EXPECT_EQ(contents(), QStringList{QStringLiteral("bomb.zip")});
}

// On a small tmpfs: a zip bomb that declares more than is free is refused before anything is
// written; a tar.gz of zeros, which declares no total, stops when the disk is full. Both say
// so, and nothing but the archive is left.
TEST_F(Unarchiver, NoRoomIsToldAndLeavesNothingBehind)
{
    if (!requireTool(QStringLiteral("python3")))
        return;
    if (::geteuid() != 0) {
        if (inCI())
            FAIL() << "CI runs as root: the tmpfs mount is needed";
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const QString small = m_dir.filePath(QStringLiteral("small"));
    QDir().mkpath(small);
    ASSERT_EQ(
        runTool(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=4m"), QStringLiteral("tmpfs"), small}),
        0);
    // Unmounted however the test ends, so that the scratch folder can go.
    const std::unique_ptr<const QString, void (*)(const QString *)> mounted(
        &small, [](const QString *point) { runTool(QStringLiteral("umount"), {*point}); });
    const QString bomb = small + QStringLiteral("/bomb.zip");
    ASSERT_EQ(runTool(QStringLiteral("python3"), {QStringLiteral(ARCHIVE_ORACLE), QStringLiteral("zip64"),
                                                  bomb, QString::number(64 << 20)}),
              0);
    const QString zeros = small + QStringLiteral("/zeros.tar.gz");
    ASSERT_EQ(runTool(QStringLiteral("python3"),
                      {QStringLiteral("-c"),
                       QStringLiteral("import io, sys, tarfile\n"
                                      "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
                                      "    info = tarfile.TarInfo('zeros.bin')\n"
                                      "    info.size = 16 << 20\n"
                                      "    t.addfile(info, io.BytesIO(bytes(info.size)))\n"),
                       zeros}),
              0);
    const struct
    {
        QString archive;
        QString said;
    } cases[] = {
        {bomb, QStringLiteral("The files could not be extracted: they need 64 MB, but only ")},
        {zeros, QStringLiteral("The files could not be extracted: the disk is full.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archive.toStdString());
        ExecutionController runner(unarchiverCommand(c.archive));
        const QString text = runToEnd(runner);
        EXPECT_EQ(runner.resultCode(), 3) << text.toStdString();
        EXPECT_TRUE(text.startsWith(c.said)) << text.toStdString();
    }
    QByteArray out;
    EXPECT_EQ(runTool(QStringLiteral("find"),
                      {small, QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-printf"),
                       QStringLiteral("%P\\n")},
                      &out),
              0);
    QList<QByteArray> left = out.split('\n');
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (QList<QByteArray>{"", "bomb.zip", "zeros.tar.gz"}));
}

// Member names holding a line break, an escape sequence and a backslash: one console line
// each, control characters shown as escapes.
TEST_F(Unarchiver, ControlCharactersInMemberNamesAreShownEscaped)
{
    if (!requireTool(QStringLiteral("python3")))
        return;
    const QString archive = m_dir.filePath(QStringLiteral("names.tar"));
    const QString script =
        QStringLiteral("import io, sys, tarfile\n"
                       "with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t:\n"
                       "    for name in ['line\\nbreak.txt', 'esc\\x1b[31mred.txt', 'back\\\\slash.txt', "
                       "'bidi\\u202etxt.exe']:\n"
                       "        info = tarfile.TarInfo(name)\n"
                       "        info.size = 1\n"
                       "        t.addfile(info, io.BytesIO(b'x'))\n");
    ASSERT_EQ(runTool(QStringLiteral("python3"), {QStringLiteral("-c"), script, archive}), 0);
    ExecutionController c(unarchiverCommand(archive));
    const QString text = runToEnd(c);
    EXPECT_EQ(c.resultCode(), 0) << text.toStdString();
    EXPECT_EQ(text, QStringLiteral("x line\\x0abreak.txt\n"
                                   "x esc\\x1b[31mred.txt\n"
                                   "x back\\\\slash.txt\n"
                                   "x bidi\\x202etxt.exe\n"
                                   "\nFinished with Result Code: 0\n"));
    // The files themselves keep their names.
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(QStringLiteral("line\nbreak.txt"))));
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(QStringLiteral("esc\x1b[31mred.txt"))));
}

} // namespace
} // namespace zembo::test
