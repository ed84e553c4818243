#include "app/execution/ExecutionController.h"

#include "app/execution/ConsoleView.h"
#include "app/execution/ExecutionControllerDelegate.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationItem.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QPointer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace zembo {

namespace {

// At most about 20 console updates a second.
constexpr int kFlushIntervalMs = 50;
// What the console shows of output arriving faster than it could keep.
constexpr qsizetype kLivePiece = 64 * 1024;

// The console's line in place of the output it dropped.
QString droppedLine()
{
    return localizedString("[earlier output was dropped]");
}

} // namespace

ExecutionController::ExecutionController(const ProcessRunner::Options &command, QWidget *parent)
    : Screen(parent), m_command(command), m_statusView(new ConsoleView(this)),
      m_doneItem(BarItem::systemItem(BarItem::SystemDone, this)),
      m_cancelItem(BarItem::systemItem(BarItem::SystemCancel, this))
{
    setTitle(localizedString("Program Execution"));
    m_doneItem->setEnabled(false);
    connect(m_doneItem, &BarItem::triggered, this, &ExecutionController::doneAction);
    connect(m_cancelItem, &BarItem::triggered, this, &ExecutionController::cancelAction);
    navigationItem()->setRightBarButtonItem(m_doneItem);
    navigationItem()->setLeftBarButtonItem(m_cancelItem);

    m_statusView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QPalette colours = m_statusView->palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, Qt::white);
    m_statusView->setPalette(colours);
    m_statusView->setFrameShape(QFrame::NoFrame);
    m_statusView->setOutputLimit(kConsoleLimit, droppedLine());
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_statusView);

    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushIntervalMs);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] { flush(false); });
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

void ExecutionController::setConfirmation(const AlertRequest &question)
{
    if (m_started)
        return;
    m_confirmation = question;
    m_answer = Answer::NotAsked;
}

void ExecutionController::setPreparation(const QString &status, std::function<Prepared()> work)
{
    if (m_started)
        return;
    m_preparationStatus = status;
    m_preparation = std::move(work);
}

void ExecutionController::startPreparation()
{
    m_preparing = true;
    m_doneItem->setEnabled(false);
    m_statusView->setHeader(m_preparationStatus);
    QPProgressHUD *hud = QPProgressHUD::showHUDAddedToAnimated(this, true);
    hud->setLabelText(m_preparationStatus);
    auto *watcher = new QFutureWatcher<Prepared>(this);
    connect(watcher, &QFutureWatcher<Prepared>::finished, this, [this, watcher] {
        watcher->deleteLater();
        prepared(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&backgroundPool(), std::exchange(m_preparation, {})));
}

void ExecutionController::prepared(Prepared result)
{
    m_preparing = false;
    QPProgressHUD::hideHUDForViewAnimated(this, true);
    m_statusView->setHeader(QString());
    if (m_cancelled)
        return; // the screen is on its way out; what the work made goes with the result
    if (!result.error.isEmpty()) {
        m_cancelled = true;
        QPointer<ExecutionController> self(this);
        AlertPresenter::shared().present(AlertRequest::error(result.error), this,
                                         [self](const AlertAnswer &) {
                                             if (self)
                                                 self->dismissScreen(true);
                                         });
        return;
    }
    m_command = result.command;
    if (result.confirmation)
        setConfirmation(*result.confirmation);
    if (result.adopt)
        result.adopt(this);
    viewDidAppear(false);
}

// The screen appears more than once (inside its navigation controller, then presented, and
// again when something shown over it goes): the question is asked the first time only, and
// the command waits for its answer.
void ExecutionController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    if (m_started || m_preparing || m_cancelled)
        return;
    if (m_preparation) {
        startPreparation();
        return;
    }
    switch (m_answer) {
    case Answer::NotNeeded:
        executeCommand();
        return;
    case Answer::NotAsked:
        break;
    case Answer::Asked:
    case Answer::Approved:
    case Answer::Declined:
        return;
    }
    m_answer = Answer::Asked;
    QPointer<ExecutionController> self(this);
    AlertPresenter::shared().present(*m_confirmation, this, [self](const AlertAnswer &answer) {
        if (!self || self->m_answer != Answer::Asked)
            return;
        if (answer.buttonIndex > 0) {
            self->m_answer = Answer::Approved;
            self->executeCommand();
        } else {
            self->m_answer = Answer::Declined;
            self->dismissScreen(true);
        }
    });
}

QString ExecutionController::consoleText() const
{
    return m_statusView->text();
}

void ExecutionController::executeCommand()
{
    if (m_started || (m_answer != Answer::NotNeeded && m_answer != Answer::Approved))
        return;
    m_started = true;
    const QString shown = ProcessRunner::displayText(m_command.arguments);
    m_statusView->setHeader(
        localizedString("Executing Command: %@\n\n").replace(QStringLiteral("%@"), shown));
    ZLOG("command: %s", qUtf8Printable(shown));
    m_runner = new ProcessRunner(m_command, this);
    connect(m_runner, &ProcessRunner::output, this, &ExecutionController::receive);
    connect(m_runner, &ProcessRunner::finished, this, [this, shown](int code) {
        if (code == -1 && !m_cancelled)
            ZLOG("opening pipe to command %s failed", qUtf8Printable(shown));
        flush(true);
        finishedExecutionWithCode(code);
    });
    m_runner->start();
}

// Output waits as read until the console takes it; what the console could not keep anyway
// is dropped before it is decoded.
void ExecutionController::receive(const QByteArray &bytes)
{
    if (!bytes.isEmpty()) {
        m_sinceFlush += bytes.size();
        m_pendingSize += bytes.size();
        m_pending.push_back(bytes);
        while (m_pendingSize - m_pending.front().size() >= kConsoleLimit) {
            m_pendingSize -= m_pending.front().size();
            m_pending.pop_front();
            m_pendingCut = true;
        }
    }
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

// The console takes the output gathered since the last time, at most about 20 times a second.
void ExecutionController::flush(bool final)
{
    m_flushTimer.stop();
    if (m_pending.empty())
        return;
    QElapsedTimer spent;
    spent.start();
    if (m_pendingCut && !final && m_sinceFlush >= kConsoleLimit) {
        // More than the console keeps arrived since the last time: until the command ends or
        // slows down, the console shows only the newest piece, and what waits stays whole.
        QStringDecoder preview(QStringDecoder::Utf8);
        m_statusView->discardOutput();
        showPending(preview, kLivePiece);
    } else {
        if (m_pendingCut) {
            m_statusView->discardOutput();
            m_decoder.resetState();
        }
        showPending(m_decoder, m_pendingCut ? kConsoleLimit : m_pendingSize);
        m_pending.clear();
        m_pendingSize = 0;
        m_pendingCut = false;
    }
    m_sinceFlush = 0;
    // The console never takes more than about a third of the main thread, however fast the
    // command writes.
    m_flushTimer.setInterval(int(std::max(qint64(kFlushIntervalMs), 2 * spent.elapsed())));
    // Only the newest piece shown: the next time comes whether or not more output arrives, so
    // a command that slows down (or falls silent) right after a flood gets its whole share.
    if (m_pendingCut)
        m_flushTimer.start();
}

// Decodes the last `bytes` of the waiting output straight into the console. Decoding that
// starts after dropped output begins at its first whole character.
void ExecutionController::showPending(QStringDecoder &decoder, qsizetype bytes)
{
    bytes = std::min(bytes, m_pendingSize);
    qsizetype skip = m_pendingSize - bytes;
    // Output dropped before: the first bytes may end a character whose start is gone.
    int continuation = skip > 0 || m_pendingCut ? 3 : 0;
    QChar *const start = m_statusView->beginAppend(decoder.requiredSpace(bytes));
    QChar *end = start;
    for (const QByteArray &piece : m_pending) {
        if (skip >= piece.size()) {
            skip -= piece.size();
            continue;
        }
        QByteArrayView part = QByteArrayView(piece).sliced(skip);
        skip = 0;
        // The rest of a character cut in two (a read may split it too).
        while (continuation > 0 && !part.isEmpty() && (uchar(part.front()) & 0xC0) == 0x80) {
            part = part.sliced(1);
            --continuation;
        }
        if (!part.isEmpty())
            continuation = 0;
        end = decoder.appendToBuffer(end, part);
    }
    m_statusView->endAppend(end - start);
    m_statusView->scrollToEnd();
}

// The newest output is always in view, also when the user had scrolled up.
void ExecutionController::appendToStatusView(const QString &text)
{
    m_statusView->appendText(text);
    m_statusView->scrollToEnd();
}

void ExecutionController::finishedExecutionWithCode(int code)
{
    m_finished = true;
    m_resultCode = code;
    // Trims what was held beyond the limit while the output streamed.
    m_statusView->trimOutput();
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
    if (m_preparing) {
        m_cancelled = true;
        dismissScreen(true);
        return;
    }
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
