#include "viewers/text/TouchTextView.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QTextDocument>

namespace zembo {

TouchTextView::TouchTextView(QWidget *parent) : QPlainTextEdit(parent)
{
    QFont font(QStringLiteral("Courier New"));
    if (!QFontInfo(font).fixedPitch())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(font);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setReadOnly(true);
    setTabulatorWidth(8);
}

void TouchTextView::setTabulatorWidth(int columns)
{
    setTabStopDistance(QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')) * qMax(1, columns));
}

QString TouchTextView::rawText() const
{
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace zembo
