#pragma once

#include "support/TestSupport.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <sys/types.h>

namespace zembo::test {

// A PulseAudio sound server for the test program with two null sinks, "Speaker" and
// "Headphones" (the default), in a temporary runtime folder and home; the program's streams
// go to it (PULSE_SERVER). Started on first use (from the main thread), before any multimedia
// object exists, and stopped by its process id when the program ends; the kernel stops it
// when the program crashes. `pactl` is the oracle of what is heard.
class PulseAudioServer
{
public:
    struct SinkInput
    {
        int index = -1;
        QString sink; // the sink's name
        bool corked = false;
        QString application;
    };

    // The server of this program; null (the test fails in CI, is skipped elsewhere) when
    // pulseaudio or pactl is missing or does not start.
    static PulseAudioServer *shared();

    ~PulseAudioServer();

    QList<SinkInput> sinkInputs() const;
    bool unloadSink(const QString &name);
    // Kills the server (as a crash would) and waits for its end; it does not come back.
    void kill();
    QString runtimeDir() const { return m_dir.path() + QStringLiteral("/run"); }
    pid_t pid() const { return m_pid; }

private:
    PulseAudioServer() = default;
    bool start();

    QTemporaryDir m_dir{scratchTemplate()};
    QString m_socket;
    pid_t m_pid = -1;
};

} // namespace zembo::test
