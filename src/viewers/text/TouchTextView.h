#pragma once

#include <QPlainTextEdit>
#include <QTextOption>

namespace zembo {

// The text area of the text viewer: plain text in a fixed-width font whose tab stops fall
// every tabulatorWidth columns, so that tabs stay tabs and line up as `expand` would put
// them. The text goes in and out unchanged: rawText() keeps every character (no-break
// spaces included) with "\n" between lines.
class TouchTextView : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TouchTextView(QWidget *parent = nullptr);

    void setTabulatorWidth(int columns);
    QString rawText() const;

    // A document holding the text as setPlainText() puts it, ready for adoptDocument(); built
    // on any thread (a long text takes a while), handed to the main thread.
    // font and option: those of the view's document (font(), document()->defaultTextOption()).
    static QTextDocument *documentWithText(const QString &text, const QFont &font, const QTextOption &option);
    // Shows the document in place of the current one and owns it. The caret and the lines
    // scrolled to stay where they were (the document starts with the text shown so far).
    void adoptDocument(QTextDocument *document);

signals:
    // The text area took or lost the keyboard focus (editing begins or ends in it).
    void focusChanged(bool hasFocus);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    int m_tabulatorWidth = 8;
    QTextDocument *m_adopted = nullptr;
};

} // namespace zembo
