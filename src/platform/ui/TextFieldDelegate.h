#pragma once

class QLineEdit;

namespace zembo {

// What a text field tells the screen it sits in. Everything is optional; the defaults
// answer yes.
class TextFieldDelegate
{
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(QLineEdit *textField)
    {
        static_cast<void>(textField);
        return true;
    }
    virtual void textFieldDidBeginEditing(QLineEdit *textField) { static_cast<void>(textField); }
    virtual void textFieldDidEndEditing(QLineEdit *textField) { static_cast<void>(textField); }
    virtual bool textFieldShouldReturn(QLineEdit *textField)
    {
        static_cast<void>(textField);
        return true;
    }
};

} // namespace zembo
