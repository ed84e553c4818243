#pragma once

#include <QString>

namespace zembo {

class MailComposeViewController;

enum class MailComposeResult { Cancelled, Sent, Failed };

// Told when the user is done with the mail composer (cancelled, or the mail was handed to
// the mail program or could not be); the delegate takes the composer away.
class MailComposeViewControllerDelegate
{
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    virtual void mailComposeControllerDidFinishWithResultError(MailComposeViewController *controller,
                                                               MailComposeResult result,
                                                               const QString &error) = 0;
};

} // namespace zembo
