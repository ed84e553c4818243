#pragma once

#include "platform/foundation/ProcessRunner.h"
#include "platform/ui/AlertRequest.h"
#include "platform/ui/Screen.h"

#include <QStringDecoder>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

namespace zembo {

class BarItem;
class ConsoleView;
class ExecutionControllerDelegate;

// The command runner: runs one argument vector and shows what it prints, live, in a black
// console, then its result code. While it runs, Cancel stops the command's process group;
// afterwards Done closes the screen and tells the delegate the folder may have changed.
// The console keeps the last 8 MiB of output.
class ExecutionController : public Screen
{
    Q_OBJECT
public:
    static constexpr qsizetype kConsoleLimit = 8 * 1024 * 1024;

    explicit ExecutionController(const ProcessRunner::Options &command, QWidget *parent = nullptr);
    ~ExecutionController() override;

    void setDelegate(ExecutionControllerDelegate *delegate) { m_delegate = delegate; }
    int resultCode() const { return m_resultCode; }
    bool isFinished() const { return m_finished; }
    QString consoleText() const;
    BarItem *doneItem() const { return m_doneItem; }
    BarItem *cancelItem() const { return m_cancelItem; }
    ConsoleView *statusView() const { return m_statusView; }

    // A question asked when the screen first appears: the command runs only when the user
    // answers with a button other than Cancel; Cancel closes the screen without running
    // anything. Until the answer, nothing starts the command (the screen appearing again
    // included).
    void setConfirmation(const AlertRequest &question);

    // Work done on a worker thread when the screen first appears, before anything is asked (a
    // copy of a large file, say), while the console says `status` and Cancel closes the
    // screen. It answers the command and its question, or an error shown in an alert that
    // closes the screen; `adopt` is then given the screen on the main thread.
    struct Prepared
    {
        ProcessRunner::Options command;
        std::optional<AlertRequest> confirmation;
        QString error;
        std::function<void(ExecutionController *)> adopt;
    };
    void setPreparation(const QString &status, std::function<Prepared()> work);
    bool isPreparing() const { return m_preparing; }
    // Starts the command (once); does nothing while a question is unanswered or after Cancel.
    void executeCommand();
    void appendToStatusView(const QString &text);
    void finishedExecutionWithCode(int code);
    void doneAction();
    void cancelAction();
    void didReceiveMemoryWarning();

    void viewDidAppear(bool animated) override;

signals:
    void finished(int resultCode);

private:
    void startPreparation();
    void prepared(Prepared result);
    void receive(const QByteArray &bytes);
    void flush(bool final);
    void showPending(QStringDecoder &decoder, qsizetype bytes);

    ProcessRunner::Options m_command;
    ProcessRunner *m_runner = nullptr;
    ConsoleView *m_statusView;
    BarItem *m_doneItem;
    BarItem *m_cancelItem;
    ExecutionControllerDelegate *m_delegate = nullptr;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    // Output not in the console yet, as read, held to the console's limit in bytes;
    // m_pendingCut: older output was dropped.
    std::deque<QByteArray> m_pending;
    qsizetype m_pendingSize = 0;
    bool m_pendingCut = false;
    // Bytes read since the console last took output.
    qsizetype m_sinceFlush = 0;
    QTimer m_flushTimer;
    int m_resultCode = 0;
    bool m_started = false;
    bool m_finished = false;
    bool m_cancelled = false;
    std::optional<AlertRequest> m_confirmation;
    QString m_preparationStatus;
    std::function<Prepared()> m_preparation;
    bool m_preparing = false;
    enum class Answer { NotNeeded, NotAsked, Asked, Approved, Declined };
    Answer m_answer = Answer::NotNeeded;
};

} // namespace zembo
