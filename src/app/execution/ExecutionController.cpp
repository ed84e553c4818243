#include "app/execution/ExecutionController.h"

#include "app/execution/ExecutionControllerDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationItem.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace zembo {

namespace {

// At most about 20 console updates a second.
constexpr int kFlushIntervalMs = 50;
// Output beyond the limit kept until the console is trimmed back to it.
constexpr qsizetype kTrimSlack = 4 * 1024 * 1024;

QString droppedLine()
{
    return localizedString("[earlier output was dropped]\n");
}

} // namespace

ExecutionController::ExecutionController(const ProcessRunner::Options &command, QWidget *parent)
    : Screen(parent), m_command(command), m_statusView(new QPlainTextEdit(this)),
      m_doneItem(BarItem::systemItem(BarItem::SystemDone, this)),
      m_cancelItem(BarItem::systemItem(BarItem::SystemCancel, this))
{
    setTitle(localizedString("Program Execution"));
    m_doneItem->setEnabled(false);
    connect(m_doneItem, &BarItem::triggered, this, &ExecutionController::doneAction);
    connect(m_cancelItem, &BarItem::triggered, this, &ExecutionController::cancelAction);
    navigationItem()->setRightBarButtonItem(m_doneItem);
    navigationItem()->setLeftBarButtonItem(m_cancelItem);

    m_statusView->setReadOnly(true);
    m_statusView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_statusView->setStyleSheet(QStringLiteral("QPlainTextEdit { background: black; color: white; }"));
    m_statusView->setUndoRedoEnabled(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_statusView);

    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &ExecutionController::flush);
}

// A command still running is stopped with the screen (the runner ends its group).
ExecutionController::~ExecutionController() = default;

void ExecutionController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    if (m_started)
        return;
    if (!m_confirmation) {
        executeCommand();
        return;
    }
    const AlertRequest question = *m_confirmation;
    m_confirmation.reset();
    QPointer<ExecutionController> self(this);
    AlertPresenter::shared().present(question, this, [self](const AlertAnswer &answer) {
        if (!self)
            return;
        if (answer.buttonIndex > 0)
            self->executeCommand();
        else
            self->dismissScreen(true);
    });
}

QString ExecutionController::consoleText() const
{
    return m_statusView->toPlainText();
}

void ExecutionController::executeCommand()
{
    if (m_started)
        return;
    m_started = true;
    const QString shown = ProcessRunner::displayText(m_command.arguments);
    m_header = localizedString("Executing Command: %@\n\n").replace(QStringLiteral("%@"), shown);
    m_statusView->setPlainText(m_header);
    ZLOG("command: %s", qUtf8Printable(shown));
    m_runner = new ProcessRunner(m_command, this);
    connect(m_runner, &ProcessRunner::output, this, &ExecutionController::receive);
    connect(m_runner, &ProcessRunner::finished, this, [this, shown](int code) {
        if (code == -1 && !m_cancelled)
            ZLOG("opening pipe to command %s failed", qUtf8Printable(shown));
        flush();
        const QString rest = m_decoder(QByteArray());
        if (!rest.isEmpty())
            appendToStatusView(rest);
        finishedExecutionWithCode(code);
    });
    m_runner->start();
}

void ExecutionController::receive(const QByteArray &bytes)
{
    // One decoder for the whole stream: a character split between reads stays whole.
    m_pending += m_decoder(bytes);
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void ExecutionController::flush()
{
    m_flushTimer.stop();
    if (m_pending.isEmpty())
        return;
    const QString text = m_pending;
    m_pending.clear();
    appendToStatusView(text);
}

void ExecutionController::appendToStatusView(const QString &text)
{
    m_output += text;
    // Trimmed in steps, not on every piece: rebuilding the console is the costly part.
    if (m_output.size() > kConsoleLimit + (m_finished ? 0 : kTrimSlack)) {
        m_output = m_output.right(kConsoleLimit);
        m_dropped = true;
        m_statusView->setPlainText(m_header + droppedLine() + m_output);
    } else {
        QTextCursor cursor(m_statusView->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
    }
    m_statusView->verticalScrollBar()->setValue(m_statusView->verticalScrollBar()->maximum());
}

void ExecutionController::finishedExecutionWithCode(int code)
{
    m_finished = true;
    m_resultCode = code;
    if (m_output.size() > kConsoleLimit)
        appendToStatusView(QString());
    if (m_cancelled)
        appendToStatusView(localizedString("Cancelled.") + u'\n');
    appendToStatusView(localizedString("\nFinished with Result Code: %d\n")
                           .replace(QStringLiteral("%d"), QString::number(code)));
    m_doneItem->setEnabled(true);
    m_cancelItem->setEnabled(false);
    emit finished(code);
}

void ExecutionController::cancelAction()
{
    if (!m_runner || m_finished)
        return;
    m_cancelled = true;
    m_runner->cancel();
}

void ExecutionController::doneAction()
{
    if (!m_finished)
        return;
    if (m_delegate)
        m_delegate->directoryUpdated();
    dismissScreen(true);
}

void ExecutionController::didReceiveMemoryWarning()
{
    ZLOG("MEMORY WARNING in %s", metaObject()->className());
}

} // namespace zembo
