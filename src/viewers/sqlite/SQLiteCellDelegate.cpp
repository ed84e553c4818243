#include "viewers/sqlite/SQLiteCellDelegate.h"

#include "viewers/sqlite/SQLiteCellEditor.h"
#include "viewers/sqlite/SQLiteResultModel.h"
#include "viewers/sqlite/SQLiteRowWindow.h"

#include <QPainter>

namespace zembo {

void SQLiteCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    const auto *window = qobject_cast<const SQLiteRowWindow *>(index.model());
    if (!window)
        return QStyledItemDelegate::paint(painter, option, index);
    const SQLiteResultModel *model = window->source();
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    const bool selected = option.state & QStyle::State_Selected;
    if (selected)
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    // A cell whose page is not read yet stays empty until the page arrives.
    const SQLiteValue *value = window->valueAt(index.row(), index.column());
    if (!value)
        return;
    // The text keeps the style's margin for item text on both sides.
    constexpr int margin = 3;
    const QRect textRect = option.rect.adjusted(margin, 0, -margin, 0);
    if (textRect.width() <= 0)
        return;
    const QColor pen = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const qreal baselineY =
        textRect.y() + (textRect.height() - model->contentHeight()) / 2 + model->contentAscent();
    // Values rarely outgrow their column (its width comes from the values of the first
    // page): a text of printable ASCII whose characters' advances fit with room for kerning is
    // drawn as its glyphs placed by those advances, any other is measured and elided.
    constexpr qreal kerningAllowance = 2;
    QString text = value->displayText();
    qreal width = model->estimatedContentWidth(text);
    if (width >= 0 && width + kerningAllowance <= textRect.width()) {
        const QGlyphRun run = model->contentGlyphRun(text);
        if (!run.isEmpty()) {
            const QPen before = painter->pen();
            painter->setPen(pen);
            painter->drawGlyphRun(QPointF(textRect.x() + (textRect.width() - width) / 2, baselineY), run);
            painter->setPen(before);
            return;
        }
    }
    painter->save();
    painter->setFont(model->contentFont());
    painter->setPen(pen);
    if (width < 0 || width + kerningAllowance > textRect.width()) {
        // One line: line breaks and tabs show as spaces.
        for (QChar &c : text)
            if (c.unicode() < 0x20)
                c = QLatin1Char(' ');
        const QFontMetricsF metrics(painter->font());
        text = metrics.elidedText(text, option.textElideMode, textRect.width());
        width = metrics.horizontalAdvance(text);
        if (width > textRect.width())
            painter->setClipRect(option.rect, Qt::IntersectClip);
    }
    // Centred on its baseline: drawing at a point skips the layout of a text drawn into a
    // rectangle.
    painter->drawText(QPointF(textRect.x() + (textRect.width() - width) / 2, baselineY), text);
    painter->restore();
}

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
