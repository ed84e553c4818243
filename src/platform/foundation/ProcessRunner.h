#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include <sys/types.h>

class QTimer;

namespace zembo {

// Runs one program from an argument vector (never through a shell). The child gets its own
// session and process group, standard input from /dev/null unless bytes are given, and one
// pipe for standard output and standard error, so their order is kept.
//
// Result codes: the exit status, 128 + N when signal N ended the child, -1 when it could not
// be started.
class ProcessRunner : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // The program's path first, then its arguments.
        QStringList arguments;
        // The child's working directory (empty: the program's).
        QString workingDirectory;
        // An open folder the child changes into instead (>= 0), for a folder whose path is no
        // text; the caller keeps it open until the run ends.
        int workingDirectoryFd = -1;
        // Open descriptors the program keeps under the same numbers (close-on-exec cleared in
        // the child alone), for a program given "/proc/self/fd/N" instead of a path to look
        // up again; the caller keeps them open until the run ends.
        std::vector<int> passedDescriptors;
        // Variables set or replaced for the child on top of the program's environment.
        QProcessEnvironment extraEnvironment;
        // Variables to remove from the child's environment.
        QStringList removedVariables;
        // Written to the child's standard input, which is then closed; without it the child
        // reads /dev/null.
        QByteArray standardInput;
        bool hasStandardInput = false;
        // Standard error goes nowhere: the output is standard output alone (a program that
        // writes data there and messages to standard error).
        bool discardErrors = false;
        // run() hands the output to it piece by piece instead of collecting it; false stops
        // the child as a cancel does.
        std::function<bool(const QByteArray &piece)> outputSink;
        // The account the program runs as, set for good in the child before it starts (its
        // groups, then its group, then its user): it reads and writes only what that account
        // may. Unset: the program's own account. A child that cannot take it ends with 127
        // before the program runs. Started on a thread inside a MobileUserScope, the program runs
        // as the scope's account unless another is given here.
        struct Account
        {
            uid_t uid = 0;
            gid_t gid = 0;
            std::vector<gid_t> groups;
        };
        std::optional<Account> account;
    };

    struct Result
    {
        int resultCode = -1;
        QByteArray output;
        bool started = false;
        bool cancelled = false;
    };

    // Runs to the end on the calling thread (a worker), collecting the output; a set cancel
    // flag stops the child's group (SIGTERM, SIGKILL after 3 s).
    static Result run(const Options &options, const std::atomic<bool> *cancel = nullptr);

    // The arguments quoted for reading (never for a shell to run).
    static QString displayText(const QStringList &arguments);

    explicit ProcessRunner(Options options, QObject *parent = nullptr);
    ~ProcessRunner() override;

    // Asynchronous use on a thread with an event loop: output() pieces, then finished().
    void start();
    // SIGTERM to the child's group, SIGKILL 3 s later if it is still there.
    void cancel();
    bool isRunning() const;

signals:
    void output(const QByteArray &bytes);
    void finished(int resultCode);

private:
    static void prepare(QProcess &process, const Options &options);
    static int resultCodeOf(const QProcess &process);
    static void signalGroup(qint64 pid, int signal);

    Options m_options;
    QProcess *m_process = nullptr;
    QTimer *m_killTimer = nullptr;
    qint64 m_pid = 0;
    bool m_finished = false;
    bool m_cancelled = false;
};

} // namespace zembo
