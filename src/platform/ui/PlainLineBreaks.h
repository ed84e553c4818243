#pragma once

#include <QObject>

class QPlainTextEdit;

namespace zembo {

// Shift+Return in a plain text editor starts a new line as Return does. The editor would
// otherwise put a Unicode line separator (U+2028) there: shown as a line break, but kept as
// that character in what is saved, where the user saw a plain line end.
class PlainLineBreaks : public QObject
{
    Q_OBJECT
public:
    // Watches editor's key presses; owned by the editor.
    static void install(QPlainTextEdit *editor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace zembo
