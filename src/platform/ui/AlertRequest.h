#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace zembo {

// One text field of an alert (archive password, new name and the like).
struct AlertTextField
{
    QString placeholder;
    QString text;
    bool secure = false;
    // What the on-screen keyboard offers (digits for a decimal number and the like).
    Qt::InputMethodHints inputMethodHints = Qt::ImhNone;
};

// What an alert or action sheet shows. Handlers tell their questions apart by `tag`.
//
// Button indexes follow the order the buttons are shown in:
//  - alert:        cancel, destructive, other buttons
//  - action sheet: destructive, other buttons, cancel
// An absent button takes no index.
struct AlertRequest
{
    enum class Style { Alert, ActionSheet };

    Style style = Style::Alert;
    int tag = 0;
    QString title;
    QString message;
    QString cancelButtonTitle;
    QString destructiveButtonTitle;
    QStringList otherButtonTitles;
    QList<AlertTextField> textFields;
    // An action sheet on the pad layout opens as a popover at this widget when set.
    QPointer<QWidget> anchor;

    QStringList buttonTitles() const;
    int cancelButtonIndex() const;      // -1 without a cancel button
    int destructiveButtonIndex() const; // -1 without a destructive button
    int firstOtherButtonIndex() const;  // -1 without other buttons
    int indexOfButton(const QString &title) const;

    // The program's failure report: "Error", the message and one "Close" button.
    static AlertRequest error(const QString &message, int tag = 0);
};

// The user's answer: the alert's tag, the button index (see AlertRequest) and the
// texts of the alert's text fields in order.
struct AlertAnswer
{
    int tag = 0;
    int buttonIndex = -1;
    QString buttonTitle;
    QStringList texts;
};

} // namespace zembo
