#pragma once

#include <QObject>

namespace zembo {

// Tells when the machine is about to sleep and when it has woken, from logind's
// PrepareForSleep signal on the system bus (an interruption of playback). Without a system
// bus it logs once and never signals.
class SleepWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SleepWatcher(QObject *parent = nullptr);

    bool isConnected() const { return m_connected; }

signals:
    void interruptionBegan();
    void interruptionEnded();

private slots:
    void prepareForSleep(bool sleeping);

private:
    bool m_connected = false;
};

} // namespace zembo
