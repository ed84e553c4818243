#pragma once

#include <QStyledItemDelegate>

namespace zembo {

// Draws the grid's cells and makes their editors: a SQLiteCellEditor of the cell's kind
// that starts with the value's full text. The model writes only a changed text.
// A cell of a SQLiteRowWindow is drawn straight from its value (centred, elided at the
// right, in the model's content font): the style's generic item asks the model for every
// role and lays the text out per cell, which made the first screen of a table slow.
class SQLiteCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};

} // namespace zembo
