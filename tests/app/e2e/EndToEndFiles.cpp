/*
 * Prepares input files for the end-to-end tests and compares their results, leaving much of the
 * work to command-line tools whose exit code 0 means success. Failures come back as false for the
 * caller to assert on. The polling loop at the end is what the tests put around checks on a
 * running program.
 */
#include "EndToEndFiles.h"

#include "platform/prefs/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUrl>

namespace zembo::test {

bool writePreferences(const QStringList &tabFolders, const QString &moreXml)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>");
    if (!tabFolders.isEmpty()) {
        xml += QStringLiteral("<key>RestoreURLs</key><array>");
        // The added slash makes each a folder URL; escaping keeps a name with an ampersand valid
        // XML.
        for (const QString &folder : tabFolders)
            xml += QStringLiteral("<string>%1</string>")
                       .arg(QUrl::fromLocalFile(folder + "/").toString().toHtmlEscaped());
        xml += QStringLiteral("</array><key>ActiveTab</key><integer>0</integer>");
    }
    xml += moreXml + QStringLiteral("</dict></plist>\n");
    const QString target = UserDefaults::standardPath();
    QDir().mkpath(QFileInfo(target).path());
    const QString source = target + ".xml";
    QFile f(source);
    if (!f.open(QIODevice::WriteOnly) || f.write(xml.toUtf8()) < 0)
        return false;
    f.close();
    const bool written = runTool("plistutil", {"-i", source, "-o", target, "-f", "bin"}) == 0;
    QFile::remove(source);
    return written;
}

bool randomFile(const QString &path)
{
    QByteArray bytes;
    if (runTool("head", {"-c", "1048576", "/dev/urandom"}, &bytes) != 0)
        return false;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool sameContent(const QString &x, const QString &y)
{
    return QFile::exists(x) && QFile::exists(y) && runTool("cmp", {"--", x, y}) == 0;
}

bool eventually(const std::function<bool()> &condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        // Looked at only after the condition, which is therefore tried at least once, even with ms
        // at 0.
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

} // namespace zembo::test
