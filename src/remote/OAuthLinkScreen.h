#pragma once

#include "core/store/CloudAccount.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zembo {

class OAuthLink;

// The screen shown while a sign-in waits for the browser: "Waiting for the sign-in in your
// browser…", the authorize address as selectable text (for a browser that did not open),
// and Cancel. It starts the link it is given, closes itself when the link ends and tells
// the completion whether the account is linked.
class OAuthLinkScreen : public QWidget
{
    Q_OBJECT

public:
    OAuthLinkScreen(OAuthLink *link, CloudAccount::Completion completion, QWidget *parent = nullptr);
    ~OAuthLinkScreen() override;

    // Starts the link and shows the screen; false (nothing shown, completion told) when the
    // link could not start.
    bool start();
    QString addressText() const;
    QPushButton *cancelButton() const { return m_cancel; }

private:
    OAuthLink *m_link;
    CloudAccount::Completion m_completion;
    QLabel *m_message = nullptr;
    QLineEdit *m_address = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace zembo
