#include "WaitFor.h"
#include "support/TestSupport.h"

#include "places/SupportMail.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace zembo;
using namespace zembo::test;

namespace {

// Sets an environment variable for the life of the object.
class EnvironmentScope
{
public:
    EnvironmentScope(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvironmentScope()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// What the code under test wrote to standard error meanwhile.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    QByteArray finish()
    {
        fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

TEST(SupportMail, DeviceIdentifierIsTheApplicationSpecificHmacOfTheMachineId)
{
    if (!requireTool("python3"))
        return;
    QTemporaryDir dir;
    const QByteArray machineId = "0123456789abcdef0123456789abcdef";
    QFile file(dir.path() + "/machine-id");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(machineId + "\n");
    file.close();
    QByteArray expected;
    ASSERT_EQ(runTool("python3",
                      {"-c",
                       "import hmac,hashlib,sys; "
                       "k=open(sys.argv[1],'rb').read().strip(); "
                       "print(hmac.new(k, b'eu.brumvek.zembo', hashlib.sha256).hexdigest()[:32])",
                       file.fileName()},
                      &expected),
              0);
    SupportMail::setMachineIdPath(file.fileName());
    const QString id = SupportMail::deviceIdentifier();
    SupportMail::setMachineIdPath({});
    EXPECT_EQ(id, QString::fromLatin1(expected.trimmed()));
    EXPECT_EQ(id.size(), 32);
    EXPECT_FALSE(id.contains(QString::fromLatin1(machineId)));
    EXPECT_EQ(SupportMail::deviceIdentifierForMachineId({}), QStringLiteral("unknown"));
}

// The real xdg-email hands the mail to the desktop's mailto: handler: here a desktop entry
// that records the URL it gets.
TEST(SupportMail, TheMailProgramGetsSubjectRecipientAndFacts)
{
    if (!requireTool("xdg-email"))
        return;
    ASSERT_TRUE(SupportMail::isAvailable());
    ScratchHome home;
    const QString recorded = home.path() + "/recorded";
    const QString script = home.path() + "/record-mail.sh";
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.part\" && mv \"$0.part\" " +
                QFile::encodeName(recorded) + "\n");
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString apps = home.path() + "/share/applications";
    const QString config = home.path() + "/config";
    QDir().mkpath(apps);
    QDir().mkpath(config);
    {
        QFile f(apps + "/record-mail.desktop");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nType=Application\nName=Record\nExec=" + QFile::encodeName(script) +
                " %u\nMimeType=x-scheme-handler/mailto;\n");
    }
    {
        QFile f(config + "/mimeapps.list");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Default Applications]\nx-scheme-handler/mailto=record-mail.desktop\n");
    }
    const EnvironmentScope data("XDG_DATA_HOME", QFile::encodeName(home.path() + "/share"));
    const EnvironmentScope configHome("XDG_CONFIG_HOME", QFile::encodeName(config));
    const EnvironmentScope desktop("XDG_CURRENT_DESKTOP", "");
    // xdg-open takes desktop entries only on a display; nothing connects to it.
    const EnvironmentScope display("DISPLAY", qgetenv("DISPLAY").isEmpty() ? ":99" : qgetenv("DISPLAY"));
    QCoreApplication::setApplicationVersion("9.8.7");

    ASSERT_TRUE(SupportMail::send());
    ASSERT_TRUE(waitFor([&] { return QFile::exists(recorded); }, 20000));
    QFile f(recorded);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QUrl url(QString::fromUtf8(f.readAll().trimmed()));
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url.path(), QStringLiteral("Zembo Support <%1>").arg(SupportMail::address()));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), QStringLiteral("Zembo Support"));
    const QString body = query.queryItemValue("body", QUrl::FullyDecoded).replace("\r\n", "\n");
    const QStringList lines = body.split(u'\n');
    ASSERT_GE(lines.size(), 8) << body.toStdString();
    EXPECT_EQ(lines.mid(0, 3), (QStringList{"", "", ""}));
    EXPECT_EQ(lines[3], QStringLiteral("Please do not remove below information."));
    EXPECT_EQ(lines[4], QStringLiteral("Zembo Version: 9.8.7"));
    EXPECT_EQ(lines[5], QStringLiteral("Model: ") + SupportMail::modelName());
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("OS: "))) << lines[6].toStdString();
    EXPECT_EQ(lines[7], QStringLiteral("Device ID: ") + SupportMail::deviceIdentifier());
}

TEST(SupportMail, WithoutXdgEmailNothingIsShownAndOneLineIsLogged)
{
    QTemporaryDir empty;
    const EnvironmentScope path("PATH", QFile::encodeName(empty.path()));
    StderrCapture capture;
    const bool sent = SupportMail::send();
    const QByteArray log = capture.finish();
    EXPECT_FALSE(sent);
    EXPECT_EQ(log.count('\n'), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("xdg-email")) << log.toStdString();
}
