#pragma once

#include "platform/ui/Screen.h"

class QPlainTextEdit;

namespace zembo {

class StringViewControllerDelegate;

// Edits one long string in a fixed-width text view. The text is stored (and the delegate
// told) when the screen is left.
class StringViewController : public Screen
{
    Q_OBJECT
public:
    explicit StringViewController(const QString &value, QWidget *parent = nullptr);

    QString value() const { return m_value; }
    QPlainTextEdit *textView() const { return m_textView; }
    StringViewControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(StringViewControllerDelegate *delegate) { m_delegate = delegate; }

    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    QString m_value;
    QPlainTextEdit *m_textView;
    StringViewControllerDelegate *m_delegate = nullptr;
    bool m_ended = false;
};

} // namespace zembo
