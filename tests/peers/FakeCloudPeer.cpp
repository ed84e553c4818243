/*
 * Runs a Python script as an HTTP service on a free loopback port and drives it with curl. start()
 * creates the served folder, launches the script and sets m_port once the port accepts
 * connections; a port of 0 means not running. Requests go out through url(), which needs that
 * port, so start() comes first. What the service received is read back from a journal file in the
 * same temporary folder, one JSON object a line.
 */
#include "peers/FakeCloudPeer.h"

#include "peers/PeerPorts.h"
#include "support/Guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QUrl>
#include <QUrlQuery>

namespace zembo::test {

QString FakeCloudPeer::authorizationCode(const QString &clientId, const QString &redirect,
                                         const QList<std::pair<QString, QString>> &extraQuery,
                                         QString *error) const
{
    QUrl authorize(url("/oauth2/authorize"));
    QUrlQuery query;
    query.addQueryItem("client_id", clientId);
    query.addQueryItem("response_type", "code");
    query.addQueryItem("redirect_uri", redirect);
    query.addQueryItem("state", "s");
    for (const auto &[key, value] : extraQuery)
        query.addQueryItem(key, value);
    authorize.setQuery(query);
    QProcess curl;
    // curl is not told to follow redirects; it prints the address it would have gone to, and the
    // code is taken from that address's query. Nothing has to listen at the redirect address.
    curl.start("curl",
               {"-s", "-o", "/dev/null", "-w", "%{redirect_url}", authorize.toString(QUrl::FullyEncoded)});
    if (!curl.waitForFinished(zembo::test::kGuardMs)) {
        if (error)
            *error = "curl did not finish";
        return {};
    }
    const QUrl back(QString::fromUtf8(curl.readAllStandardOutput()));
    const QString code = QUrlQuery(back).queryItemValue("code");
    if (code.isEmpty() && error)
        *error = "no code in " + back.toString();
    return code;
}

bool FakeCloudPeer::start(const QString &clientId)
{
    // A second start keeps the running service, even when another clientId is given.
    if (m_port != 0)
        return true;
    if (!QFileInfo::exists("/usr/bin/python3")) {
        m_error = "/usr/bin/python3 is missing";
        return false;
    }
    QDir().mkpath(root());
    const std::uint16_t port = PeerPorts::freePort();
    if (port == 0) {
        m_error = "no free port";
        return false;
    }
    const QString script = QString(ZEMBO_PEERS_DIR) + "/" + m_script;
    if (!m_process.start("/usr/bin/python3",
                         {script, QString::number(port), root(), m_dir.filePath("journal.jsonl"), clientId},
                         m_dir.filePath("server.log"))) {
        m_error = "python3 could not be started";
        return false;
    }
    // The exit check ends the wait early when the script dies at once, for instance on a Python
    // error.
    if (!PeerPorts::waitUntilAccepting(port, [this] { return m_process.exited(); })) {
        QFile log(m_dir.filePath("server.log"));
        log.open(QIODevice::ReadOnly);
        m_error = "the fake service did not come up: " + QString::fromUtf8(log.readAll());
        stop();
        return false;
    }
    m_port = port;
    return true;
}

QString FakeCloudPeer::url(const QString &path) const
{
    return QString("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

bool FakeCloudPeer::script(const QJsonObject &script)
{
    QProcess curl;
    // With -f curl exits with an error on an HTTP status of 400 or more, so a script the service
    // refuses gives false.
    curl.start("curl",
               {"-sf", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                QString::fromUtf8(QJsonDocument(script).toJson(QJsonDocument::Compact)), url("/__script")});
    return curl.waitForFinished(zembo::test::kGuardMs) && curl.exitCode() == 0;
}

QList<QJsonObject> FakeCloudPeer::journal() const
{
    QList<QJsonObject> entries;
    QFile file(m_dir.filePath("journal.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // A final newline leaves an empty last piece, which is skipped. A line that is not a JSON
    // object gives an empty entry.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            entries.append(QJsonDocument::fromJson(line).object());
    return entries;
}

QList<QJsonObject> FakeCloudPeer::journalFor(const QString &path) const
{
    QList<QJsonObject> entries;
    for (const QJsonObject &entry : journal())
        if (entry.value("path").toString() == path)
            entries.append(entry);
    return entries;
}

void FakeCloudPeer::clearJournal()
{
    QFile::resize(m_dir.filePath("journal.jsonl"), 0);
}

} // namespace zembo::test
