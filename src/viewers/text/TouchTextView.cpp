/*
 * Shows plain text in a read-only, unwrapped, fixed-pitch editor whose content can be prepared off
 * the main thread. documentWithText() builds a document and hands it to the application's thread;
 * adoptDocument() then swaps it in, restores caret and scroll, and frees the one adopted before.
 * Tab stops are measured from the widget's font, so they are set again after each swap.
 */
#include "viewers/text/TouchTextView.h"

#include "platform/ui/PlainLineBreaks.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextDocument>

#include <utility>

namespace zembo {

TouchTextView::TouchTextView(QWidget *parent) : QPlainTextEdit(parent)
{
    QFont font(QStringLiteral("Courier New"));
    // QFontInfo describes the font really matched, which may be a proportional substitute.
    if (!QFontInfo(font).fixedPitch())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(font);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setReadOnly(true);
    setTabulatorWidth(8);
    // Shift+Return starts a new line like Return: the file's own line end, never a Unicode
    // line separator.
    PlainLineBreaks::install(this);
}

void TouchTextView::setTabulatorWidth(int columns)
{
    m_tabulatorWidth = columns;
    setTabStopDistance(QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')) * qMax(1, columns));
}

QString TouchTextView::rawText() const
{
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void TouchTextView::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    emit focusChanged(true);
}

void TouchTextView::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    emit focusChanged(false);
}

QTextDocument *TouchTextView::documentWithText(const QString &text, const QFont &font,
                                               const QTextOption &option)
{
    auto *document = new QTextDocument;
    // QPlainTextEdit accepts only documents with this layout.
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setDefaultFont(font);
    document->setDefaultTextOption(option);
    document->setPlainText(text);
    document->setModified(false);
    // Only the thread that owns the document may push it to another, so the builder does it.
    if (QCoreApplication *app = QCoreApplication::instance())
        document->moveToThread(app->thread());
    return document;
}

void TouchTextView::adoptDocument(QTextDocument *document)
{
    const int scrolled = verticalScrollBar()->value();
    const int across = horizontalScrollBar()->value();
    const int caret = textCursor().position();
    document->setParent(this);
    // Each of these lays the whole document out again: only when it differs.
    if (document->defaultFont() != font())
        document->setDefaultFont(font());
    setDocument(document);
    // Freed after the swap, once the editor has let go of it; null the first time.
    delete std::exchange(m_adopted, document);
    setTabulatorWidth(m_tabulatorWidth);
    QTextCursor cursor(document);
    // The count includes the final block end: "abc" gives 4, so a caret at 10 lands on 3.
    cursor.setPosition(qBound(0, caret, document->characterCount() - 1));
    setTextCursor(cursor);
    // Scrolled last, as setTextCursor() may itself scroll to the caret.
    verticalScrollBar()->setValue(scrolled);
    horizontalScrollBar()->setValue(across);
}

} // namespace zembo
