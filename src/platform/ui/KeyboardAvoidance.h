#pragma once

#include <QObject>
#include <QRectF>

namespace zembo {

class TableView;

// Keeps the row being edited in a table above the on-screen keyboard: when the keyboard
// appears over the table, the table may scroll as far past its end as the keyboard covers
// (its bottom inset) and the row holding the focused field scrolls to the top, animated;
// when the keyboard goes, the inset goes. The keyboard's frame comes from the input method.
class KeyboardAvoidance : public QObject
{
    Q_OBJECT
public:
    explicit KeyboardAvoidance(TableView *table);

    // The keyboard's frame in the window's coordinates; empty when it is hidden.
    void keyboardFrameChanged(const QRectF &frame);

private:
    TableView *m_table;
};

} // namespace zembo
