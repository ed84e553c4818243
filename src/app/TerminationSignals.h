#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace zembo {

// Turns SIGTERM and SIGINT into a Qt signal on the main thread. The signal handler only
// writes the signal number into a pipe (a self-pipe); the main loop reads it and emits
// received(), so that the program can end in order. One instance at a time; destroying it
// restores the previous handlers.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return m_installed; }

signals:
    void received(int signalNumber);

private:
    void readPipe();

    int m_pipe[2] = {-1, -1};
    bool m_installed = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace zembo
