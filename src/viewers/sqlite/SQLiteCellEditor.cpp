/*
 * Edits one cell's text and tests typed, pasted and input-method text against the cell's kind
 * before QLineEdit gets it. The test sees only the incoming piece, not the text that would result.
 */
#include "viewers/sqlite/SQLiteCellEditor.h"

#include "viewers/sqlite/SQLiteValue.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>

namespace zembo {

SQLiteCellEditor::SQLiteCellEditor(int kind, QWidget *parent) : QLineEdit(parent), m_kind(kind)
{
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setContextMenuPolicy(Qt::NoContextMenu);
    if (kind == SQLiteValue::Integer || kind == SQLiteValue::Real)
        setInputMethodHints(Qt::ImhFormattedNumbersOnly);
}

void SQLiteCellEditor::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Paste)) {
        const QString pasted = QGuiApplication::clipboard()->text();
        if (!pasted.isEmpty() && !SQLiteValue::acceptsReplacement(m_kind, pasted))
            return event->accept();
        return QLineEdit::keyPressEvent(event);
    }
    const QString text = event->text();
    // Backspace and Return carry control characters, which are not printable, so they pass
    // untested, as do Ctrl shortcuts.
    const bool typed = !text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & Qt::ControlModifier);
    if (typed && !SQLiteValue::acceptsReplacement(m_kind, text))
        return event->accept();
    QLineEdit::keyPressEvent(event);
}

void SQLiteCellEditor::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().isEmpty() && !SQLiteValue::acceptsReplacement(m_kind, event->commitString())) {
        // Only the refused commit string is dropped; the preedit text and its attributes are
        // passed on, so the composition display stays current.
        QInputMethodEvent cleared(event->preeditString(), event->attributes());
        return QLineEdit::inputMethodEvent(&cleared);
    }
    QLineEdit::inputMethodEvent(event);
}

} // namespace zembo
