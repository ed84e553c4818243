#pragma once

#include <QStyledItemDelegate>

namespace zembo {

// Draws the grid's cells and makes their editors: a SQLiteCellEditor of the cell's kind
// that starts with the value's full text. The model writes only a changed text.
class SQLiteCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};

} // namespace zembo
