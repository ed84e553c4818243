/*
 * Catches Shift+Return and Shift+Enter before the editor sees them and sends it the same key press
 * without Shift, so that it breaks the line in its ordinary way.
 */
#include "platform/ui/PlainLineBreaks.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>

namespace zembo {

void PlainLineBreaks::install(QPlainTextEdit *editor)
{
    editor->installEventFilter(new PlainLineBreaks(editor));
}

bool PlainLineBreaks::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        !key->modifiers().testFlag(Qt::ShiftModifier))
        return false;
    // The same key without Shift, handed to the editor in place of this one.
    QKeyEvent plain(key->type(), key->key(), key->modifiers() & ~Qt::ShiftModifier, key->text(),
                    key->isAutoRepeat(), ushort(key->count()));
    // This passes through the filter again, but without Shift it goes straight on to the editor.
    QCoreApplication::sendEvent(watched, &plain);
    key->setAccepted(plain.isAccepted());
    return true;
}

} // namespace zembo
