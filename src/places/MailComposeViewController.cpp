/*
 * Shows the support mail for editing and hands it to the desktop's mail program. The prepared body
 * is kept beside the editor, so that Send can tell whether the user wrote something. An untouched
 * body, or a mail program that does not open, raises an alert and leaves the screen open with its
 * text. Cancelling and a successful send both end in finish(), which reports to the delegate or,
 * without one, dismisses the screen.
 */
#include "places/MailComposeViewController.h"

#include "places/MailComposeViewControllerDelegate.h"
#include "places/SupportMail.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/NavigationItem.h"

#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>

namespace zembo {

MailComposeViewController::MailComposeViewController(QWidget *parent)
    : Screen(parent), m_body(new QPlainTextEdit(this)), m_preparedBody(SupportMail::body()),
      m_sendItem(new BarItem(localizedString("Send"), this)),
      m_cancelItem(BarItem::systemItem(BarItem::SystemCancel, this))
{
    setObjectName(QStringLiteral("MailComposeViewController"));
    setTitle(QString::fromLatin1(SupportMail::Subject));

    auto *header = new QFormLayout;
    auto *to = new QLabel(SupportMail::recipient(), this);
    to->setObjectName(QStringLiteral("to"));
    auto *subject = new QLabel(QString::fromLatin1(SupportMail::Subject), this);
    subject->setObjectName(QStringLiteral("subject"));
    header->addRow(localizedString("To:"), to);
    header->addRow(localizedString("Subject:"), subject);

    m_body->setObjectName(QStringLiteral("body"));
    // The editor is filled from the stored copy rather than from a second call of
    // SupportMail::body(), so the later comparison starts from identical text.
    m_body->setPlainText(m_preparedBody);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_body, 1);

    m_sendItem->setStyle(BarItem::Done);
    connect(m_sendItem, &BarItem::triggered, this, &MailComposeViewController::sendEmailAction);
    connect(m_cancelItem, &BarItem::triggered, this, &MailComposeViewController::cancelEmailAction);
    navigationItem()->setLeftBarButtonItem(m_cancelItem);
    navigationItem()->setRightBarButtonItem(m_sendItem);
}

bool MailComposeViewController::isBodyEdited() const
{
    // The whole text is compared: a word typed and removed again counts as untouched, while
    // deleting part of the prepared facts counts as an edit.
    return m_body->toPlainText() != m_preparedBody;
}

void MailComposeViewController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    // The user writes above the facts.
    m_body->moveCursor(QTextCursor::Start);
    m_body->setFocus(Qt::OtherFocusReason);
}

void MailComposeViewController::cancelEmailAction()
{
    finish(MailComposeResult::Cancelled, {});
}

void MailComposeViewController::sendEmailAction()
{
    if (!isBodyEdited()) {
        AlertRequest request;
        request.tag = IssueAlertTag;
        request.message = QStringLiteral("Please enter an issue or press Cancel.");
        request.cancelButtonTitle = localizedString("Close");
        AlertPresenter::shared().present(request, this, {});
        return;
    }
    // The text is read at the moment of sending, so the facts go out as the user left them.
    if (SupportMail::send(m_body->toPlainText())) {
        finish(MailComposeResult::Sent, {});
        return;
    }
    // What the user wrote stays, to be sent again or copied elsewhere.
    AlertRequest request;
    request.tag = SendFailedAlertTag;
    request.message = QStringLiteral("The mail program could not be opened.");
    request.cancelButtonTitle = localizedString("Close");
    AlertPresenter::shared().present(request, this, {});
}

void MailComposeViewController::finish(MailComposeResult result, const QString &error)
{
    // With a delegate set the screen does not close itself; the delegate has to take it away.
    // Nothing may touch members after this call, since the delegate can begin to take the screen
    // down in it.
    if (m_delegate)
        m_delegate->mailComposeControllerDidFinishWithResultError(this, result, error);
    else
        dismissScreen(true);
}

} // namespace zembo
