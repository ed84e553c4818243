#pragma once

#include "platform/foundation/ProcessRunner.h"
#include "platform/ui/AlertRequest.h"
#include "platform/ui/Screen.h"

#include <QStringDecoder>
#include <QTimer>

#include <optional>

class QPlainTextEdit;

namespace zembo {

class BarItem;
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

    // A question asked when the screen appears: the command runs only when the user answers
    // with a button other than Cancel; Cancel closes the screen without running anything.
    void setConfirmation(const AlertRequest &question) { m_confirmation = question; }

    // Starts the command (once).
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
    void receive(const QByteArray &bytes);
    void keepOutput(const QString &text);
    void flush();
    void showOutput(bool final);

    ProcessRunner::Options m_command;
    ProcessRunner *m_runner = nullptr;
    QPlainTextEdit *m_statusView;
    BarItem *m_doneItem;
    BarItem *m_cancelItem;
    ExecutionControllerDelegate *m_delegate = nullptr;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_header;
    // The newest output (the console's limit and a little more); its last m_unshown
    // characters are not in the console yet.
    QString m_output;
    qsizetype m_unshown = 0;
    bool m_outputDropped = false;
    // The console shows only the newest part of m_output (fast output).
    bool m_consoleIsTail = false;
    // The console lost its oldest output (its first line after the header says so).
    bool m_dropped = false;
    QTimer m_flushTimer;
    int m_resultCode = 0;
    bool m_started = false;
    bool m_finished = false;
    bool m_cancelled = false;
    std::optional<AlertRequest> m_confirmation;
};

} // namespace zembo
