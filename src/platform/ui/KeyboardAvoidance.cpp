/*
 * Recomputes the table's bottom inset whenever the input method's visibility or rectangle changes,
 * then scrolls the focused row to the top. The inset is worked out from the given frame and the
 * table's place alone, so repeated signals give the same result.
 */
#include "platform/ui/KeyboardAvoidance.h"

#include "platform/ui/TableView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>

#include <algorithm>
#include <cmath>

namespace zembo {

KeyboardAvoidance::KeyboardAvoidance(TableView *table) : QObject(table), m_table(table)
{
    QInputMethod *input = QGuiApplication::inputMethod();
    const auto changed = [this, input] {
        keyboardFrameChanged(input->isVisible() ? input->keyboardRectangle() : QRectF());
    };
    connect(input, &QInputMethod::keyboardRectangleChanged, this, changed);
    connect(input, &QInputMethod::visibleChanged, this, changed);
}

void KeyboardAvoidance::keyboardFrameChanged(const QRectF &frame)
{
    if (frame.isEmpty() || !m_table->isVisible()) {
        m_table->setBottomInset(0);
        return;
    }
    // How far the keyboard reaches up into the table.
    const QRect table(m_table->mapTo(m_table->window(), QPoint(0, 0)), m_table->size());
    const bool across = frame.left() < table.right() && frame.right() > table.left();
    // A table at 100 with height 500 and a keyboard top at 400 gives 200; a keyboard starting
    // below the table gives a negative number, clamped to 0.
    const int covered = across ? int(std::ceil(table.top() + table.height() - frame.top())) : 0;
    // Set before scrolling, because the last rows can reach the top only with this extra range.
    m_table->setBottomInset(std::clamp(covered, 0, table.height()));

    QWidget *focus = QApplication::focusWidget();
    if (!focus || !m_table->viewport()->isAncestorOf(focus))
        return;
    const QPoint centre = focus->mapTo(m_table->viewport(), focus->rect().center());
    if (const std::optional<IndexPath> row = m_table->indexPathForRowAtPoint(centre))
        m_table->scrollToRowAtIndexPath(*row, TableView::ScrollTop, true);
}

} // namespace zembo
