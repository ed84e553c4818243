#pragma once

#include "peers/ChildProcess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

namespace zembo::test {

// A scripted HTTP server (webdav_script_peer.py under /usr/bin/python3) on 127.0.0.1: canned
// answers by method and path, changeable while it runs, and a log of every request with its
// headers and body.
class ScriptedHttpPeer
{
public:
    struct Request
    {
        QString method;
        QString path;
        QJsonObject headers;
        QByteArray body;
        QString header(const QString &name) const;
    };

    ScriptedHttpPeer() = default;
    ~ScriptedHttpPeer() { stop(); }

    bool start();
    void stop() { m_process.stop(); }
    const QString &error() const { return m_error; }
    std::uint16_t port() const { return m_port; }
    QString url(const QString &path = "/") const;

    // Replaces the rules (see the script's description) and empties the log.
    void setRules(const QJsonArray &rules);
    QList<Request> requests() const;

    // A rule answering `method` on `path`.
    static QJsonObject rule(const QString &method, const QString &path, int status,
                            const QJsonObject &headers = {}, const QString &body = {});

private:
    QTemporaryDir m_dir;
    ChildProcess m_process;
    std::uint16_t m_port = 0;
    QString m_error;
};

} // namespace zembo::test
