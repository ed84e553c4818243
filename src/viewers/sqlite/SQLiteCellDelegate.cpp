#include "viewers/sqlite/SQLiteCellDelegate.h"

#include "viewers/sqlite/SQLiteCellEditor.h"
#include "viewers/sqlite/SQLiteResultModel.h"

namespace zembo {

QWidget *SQLiteCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                          const QModelIndex &index) const
{
    auto *editor = new SQLiteCellEditor(index.data(SQLiteResultModel::KindRole).toInt(), parent);
    editor->setFont(index.data(Qt::FontRole).value<QFont>());
    return editor;
}

void SQLiteCellDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *field = static_cast<SQLiteCellEditor *>(editor);
    if (!field->isModified())
        field->setText(index.data(Qt::EditRole).toString());
}

void SQLiteCellDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                      const QModelIndex &index) const
{
    auto *field = static_cast<SQLiteCellEditor *>(editor);
    model->setData(index, field->text(), Qt::EditRole);
}

} // namespace zembo
