#pragma once

#include "platform/ui/Screen.h"

class QLabel;
class QPlainTextEdit;

namespace zembo {

class BarItem;
class MailComposeViewControllerDelegate;
enum class MailComposeResult;

// The support mail as the user sees it before it goes to the desktop's mail program: the
// recipient, the subject and the prepared body, which the user writes into. Send refuses a
// body the user has not touched (an alert asks for the issue); otherwise the mail program
// gets the body as it stands. Cancel drops the mail.
class MailComposeViewController : public Screen
{
    Q_OBJECT
public:
    // The tag of the alert that asks for the issue.
    static constexpr int IssueAlertTag = 1;
    // The mail program could not be started: the composer stays open with its text.
    static constexpr int SendFailedAlertTag = 2;

    explicit MailComposeViewController(QWidget *parent = nullptr);

    MailComposeViewControllerDelegate *mailComposeDelegate() const { return m_delegate; }
    void setMailComposeDelegate(MailComposeViewControllerDelegate *delegate) { m_delegate = delegate; }

    QPlainTextEdit *bodyEdit() const { return m_body; }
    BarItem *sendItem() const { return m_sendItem; }
    BarItem *cancelItem() const { return m_cancelItem; }
    // True once the body differs from the prepared one.
    bool isBodyEdited() const;

    void cancelEmailAction();
    void sendEmailAction();
    void viewDidAppear(bool animated) override;

private:
    void finish(MailComposeResult result, const QString &error);

    QPlainTextEdit *m_body;
    QString m_preparedBody;
    BarItem *m_sendItem;
    BarItem *m_cancelItem;
    MailComposeViewControllerDelegate *m_delegate = nullptr;
};

} // namespace zembo
