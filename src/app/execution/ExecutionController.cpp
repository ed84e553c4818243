#include "app/execution/ExecutionController.h"

#include "app/execution/ExecutionControllerDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationItem.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace zembo {

namespace {

// At most about 20 console updates a second.
constexpr int kFlushIntervalMs = 50;
// Output beyond the limit kept until the console is trimmed back to it.
constexpr qsizetype kTrimSlack = 1024 * 1024;
// More than this between two updates, and the console shows only this much of the newest
// output until the command ends or slows down.
constexpr qsizetype kLivePiece = 64 * 1024;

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

// A command still running is stopped with the screen (the runner ends its group). The
// runner goes first and tells nothing: its last report would reach a console already gone.
ExecutionController::~ExecutionController()
{
    if (m_runner) {
        disconnect(m_runner, nullptr, this, nullptr);
        delete m_runner;
    }
}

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
        keepOutput(m_decoder(QByteArray()));
        showOutput(true);
        finishedExecutionWithCode(code);
    });
    m_runner->start();
}

void ExecutionController::receive(const QByteArray &bytes)
{
    // One decoder for the whole stream: a character split between reads stays whole.
    keepOutput(m_decoder(bytes));
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void ExecutionController::keepOutput(const QString &text)
{
    m_output += text;
    m_unshown += text.size();
    if (m_output.size() > kConsoleLimit + kTrimSlack) {
        m_output.remove(0, m_output.size() - kConsoleLimit);
        m_outputDropped = true;
        m_unshown = std::min(m_unshown, m_output.size());
    }
}

void ExecutionController::flush()
{
    showOutput(false);
}

void ExecutionController::showOutput(bool final)
{
    m_flushTimer.stop();
    if (m_unshown == 0 && !(final && m_consoleIsTail))
        return;
    QElapsedTimer spent;
    spent.start();
    const auto rebuild = [this](const QString &body, bool dropped) {
        m_dropped = dropped;
        m_statusView->setPlainText(dropped ? m_header + droppedLine() + body : m_header + body);
        m_statusView->verticalScrollBar()->setValue(m_statusView->verticalScrollBar()->maximum());
    };
    if (m_unshown > kLivePiece && !final) {
        // Faster than a console can take it line by line: only the newest output is shown
        // until the command ends or slows down.
        rebuild(m_output.right(kLivePiece), m_outputDropped);
        m_consoleIsTail = true;
    } else if (m_consoleIsTail) {
        const QString body = final ? m_output.right(kConsoleLimit) : m_output;
        rebuild(body, m_outputDropped || body.size() < m_output.size());
        m_consoleIsTail = false;
    } else {
        appendToStatusView(m_output.right(m_unshown));
    }
    m_unshown = 0;
    // The console never takes more than about a third of the main thread, however fast the
    // command writes.
    m_flushTimer.setInterval(int(std::max(qint64(kFlushIntervalMs), 2 * spent.elapsed())));
}

void ExecutionController::appendToStatusView(const QString &text)
{
    QTextDocument *document = m_statusView->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    // The oldest output goes in steps, not on every piece, from the front of the document:
    // the rest of the console is left as laid out.
    const int bodyStart = int(m_header.size() + (m_dropped ? droppedLine().size() : 0));
    const qsizetype body = document->characterCount() - 1 - bodyStart;
    if (body > kConsoleLimit + (m_finished ? 0 : kTrimSlack)) {
        cursor.beginEditBlock();
        if (!m_dropped) {
            cursor.setPosition(bodyStart);
            cursor.insertText(droppedLine());
        }
        const int start = int(m_header.size() + droppedLine().size());
        cursor.setPosition(start);
        cursor.setPosition(start + int(body - kConsoleLimit), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.endEditBlock();
        m_dropped = true;
    }
    m_statusView->verticalScrollBar()->setValue(m_statusView->verticalScrollBar()->maximum());
}

void ExecutionController::finishedExecutionWithCode(int code)
{
    m_finished = true;
    m_resultCode = code;
    // Trims what the slack kept beyond the limit.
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
