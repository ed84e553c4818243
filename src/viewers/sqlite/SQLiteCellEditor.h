#pragma once

#include <QLineEdit>

namespace zembo {

// The text field of a grid cell being edited. Typing and pasting pass the filter of the
// cell's kind (see SQLiteValue::acceptsReplacement); deletions always pass.
class SQLiteCellEditor : public QLineEdit
{
    Q_OBJECT
public:
    SQLiteCellEditor(int kind, QWidget *parent = nullptr);
    int kind() const { return m_kind; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    int m_kind;
};

} // namespace zembo
