#pragma once

#include "peers/ChildProcess.h"
#include "support/TestSupport.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <utility>

namespace zembo::test {

// A stand-in for a cloud service (fake_dropbox.py under /usr/bin/python3) on 127.0.0.1,
// serving a folder of this machine, with a journal of every request and scripted faults.
class FakeCloudPeer
{
public:
    explicit FakeCloudPeer(QString script) : m_script(std::move(script)) {}
    ~FakeCloudPeer() { stop(); }

    bool start(const QString &clientId);
    void stop()
    {
        m_process.stop();
        m_port = 0;
    }
    bool isRunning() const { return m_port != 0; }
    const QString &error() const { return m_error; }
    std::uint16_t port() const { return m_port; }
    QString url(const QString &path = "/") const;
    // The served folder.
    QString root() const { return m_dir.filePath("root"); }

    // Fetches the authorize address with curl as a browser would (the fake redirects at once
    // with a code); the code, or empty with the reason in `error`.
    QString authorizationCode(const QString &clientId, const QString &redirect,
                              const QList<std::pair<QString, QString>> &extraQuery,
                              QString *error = nullptr) const;
    // Posts a script object to /__script (see the script's description).
    bool script(const QJsonObject &script);
    // The journal's entries since the last clearJournal.
    QList<QJsonObject> journal() const;
    // The journal's entries for one path.
    QList<QJsonObject> journalFor(const QString &path) const;
    void clearJournal();

private:
    QString m_script;
    // Under the run's scratch folder, which goes when the program ends: the test programs
    // keep their peer for the whole run and never destroy it.
    QTemporaryDir m_dir{scratchTemplate()};
    ChildProcess m_process;
    std::uint16_t m_port = 0;
    QString m_error;
};

} // namespace zembo::test
