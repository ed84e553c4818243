/*
 * Drives a Python HTTP server through two files in a temporary folder: setRules() writes the
 * answers as JSON, and requests() reads back what the server logged. start() writes an empty rule
 * set, picks a port, launches the script and waits until it accepts connections. Rules are
 * therefore set after start(), which would otherwise replace them with none.
 */
#include "peers/ScriptedHttpPeer.h"

#include "peers/PeerPorts.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace zembo::test {

// Header names are matched without regard to case, as HTTP requires. A missing header and an empty
// one both give an empty string.
QString ScriptedHttpPeer::Request::header(const QString &name) const
{
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    }
    return QString();
}

bool ScriptedHttpPeer::start()
{
    if (!QFileInfo::exists("/usr/bin/python3")) {
        m_error = "/usr/bin/python3 is missing";
        return false;
    }
    // Puts both files in place before the script is launched with their paths.
    setRules({});
    m_port = PeerPorts::freePort();
    if (m_port == 0) {
        m_error = "no free port";
        return false;
    }
    const QString script = QString(ZEMBO_PEERS_DIR) + "/webdav_script_peer.py";
    if (!m_process.start(
            "/usr/bin/python3",
            {script, QString::number(m_port), m_dir.filePath("rules.json"), m_dir.filePath("log.jsonl")},
            m_dir.filePath("server.log"))) {
        m_error = "python3 could not be started";
        return false;
    }
    if (!PeerPorts::waitUntilAccepting(m_port, [this] { return m_process.exited(); })) {
        QFile log(m_dir.filePath("server.log"));
        log.open(QIODevice::ReadOnly);
        m_error = "the scripted server did not come up: " + QString::fromUtf8(log.readAll());
        stop();
        return false;
    }
    return true;
}

QString ScriptedHttpPeer::url(const QString &path) const
{
    return QString("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void ScriptedHttpPeer::setRules(const QJsonArray &rules)
{
    // The rules are written under another name and renamed when complete, so the server cannot
    // read a half-written file.
    QFile file(m_dir.filePath("rules.json.new"));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(rules).toJson(QJsonDocument::Compact));
    file.close();
    // QFile::rename() refuses to replace an existing file, so the old rules go first.
    QFile::remove(m_dir.filePath("rules.json"));
    QFile::rename(file.fileName(), m_dir.filePath("rules.json"));
    QFile log(m_dir.filePath("log.jsonl"));
    log.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

QList<ScriptedHttpPeer::Request> ScriptedHttpPeer::requests() const
{
    QList<Request> list;
    QFile log(m_dir.filePath("log.jsonl"));
    if (!log.open(QIODevice::ReadOnly))
        return list;
    // The log holds one JSON object per line. The piece after the last line break is empty, parses
    // to an empty object and is skipped.
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.isEmpty())
            continue;
        // Latin-1 turns each character up to U+00FF into one byte, so a logged U+00E9 comes back
        // as the byte E9.
        list.append({object["method"].toString(), object["path"].toString(), object["headers"].toObject(),
                     object["body"].toString().toLatin1()});
    }
    return list;
}

QJsonObject ScriptedHttpPeer::rule(const QString &method, const QString &path, int status,
                                   const QJsonObject &headers, const QString &body)
{
    return QJsonObject{
        {"method", method}, {"path", path}, {"status", status}, {"headers", headers}, {"body", body}};
}

} // namespace zembo::test
