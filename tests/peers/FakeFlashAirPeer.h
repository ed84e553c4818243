#pragma once

#include "peers/ChildProcess.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>

namespace zembo::test {

// The fake FlashAir card (fake_flashair.py under /usr/bin/python3) on 127.0.0.1 port 0,
// serving `root()` as the card; faults scripted with setControl, requests in the journal.
class FakeFlashAirPeer
{
public:
    FakeFlashAirPeer() = default;
    ~FakeFlashAirPeer() { stop(); }

    // notation: "indexed", "push" or "object".
    bool start(const QString &notation = "indexed");
    void stop() { m_process.stop(); }
    const QString &error() const { return m_error; }
    std::uint16_t port() const { return m_port; }
    QString root() const { return m_dir.filePath("card"); }
    // "flashair://127.0.0.1:PORT" + path.
    QString url(const QString &path = "/") const;

    // {"status": {path: code}, "slow": {path: s}, "truncate": {path: n}, "nolength": [path]}
    void setControl(const QJsonObject &control);
    // Raw request lines received so far, with "half KEY" and then "sent KEY" (or "dropped KEY")
    // as a slow answer goes out; clearJournal empties it.
    QStringList journal() const;
    void clearJournal();

private:
    QTemporaryDir m_dir;
    ChildProcess m_process;
    std::uint16_t m_port = 0;
    QString m_error;
};

} // namespace zembo::test
