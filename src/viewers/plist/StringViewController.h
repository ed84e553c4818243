#pragma once

#include "platform/ui/Screen.h"

#include <QStringList>

class QPlainTextEdit;

namespace zembo {

class StringViewControllerDelegate;

// Edits one long string in a fixed-width text view. The text is stored (and the delegate
// told) when the screen is left; a string not edited is given back unchanged.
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
    // The text of the view with the string's own line ends and no-break spaces.
    QString editedText() const;

    QString m_value;
    QStringList m_lineEnds;
    QString m_newLineEnd = QStringLiteral("\n"); // for lines the user adds
    QPlainTextEdit *m_textView;
    StringViewControllerDelegate *m_delegate = nullptr;
    bool m_ended = false;
};

} // namespace zembo
