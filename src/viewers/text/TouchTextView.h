#pragma once

#include <QPlainTextEdit>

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
};

} // namespace zembo
