#pragma once

#include <optional>

#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextFieldDelegate.h"

#include <QPointer>

class QLabel;
class QLineEdit;

namespace zembo {

// The row of settings-like screens: a bold label on the left and at most one detail control
// on the right (line edit, label, segmented control, switch or button), an optional unit
// after the control and an optional small sub-label under the label. The row lays these
// out itself and answers the height its control needs.
//
//   auto *row = new TableTextCell(QStringLiteral("Port"));
//   row->label()->setText(localizedString("Port"));
//   row->setDetailView(new QLineEdit(QStringLiteral("21")));
//   row->setDelegate(this);                     // forwarded line-edit events
//   height = row->viewHeightWithBounds(tableView->viewport()->rect());
class TableTextCell : public TableViewCell
{
    Q_OBJECT
public:
    enum KeyboardType {
        KeyboardDefault,
        KeyboardNumberPad,
        KeyboardDecimalPad,
        KeyboardURL,
        KeyboardEmailAddress
    };

    explicit TableTextCell(const QString &reuseIdentifier = {}, QWidget *parent = nullptr);
    ~TableTextCell() override;

    QLabel *label() const { return m_label; }
    QWidget *view() const { return m_view; }
    QLabel *unit() const { return m_unit; }
    QLabel *subLabel() const { return m_subLabel; }
    TextFieldDelegate *delegate() const { return m_delegate; }
    void setDelegate(TextFieldDelegate *delegate) { m_delegate = delegate; }
    unsigned maxViewWidth() const { return m_maxViewWidth; }
    void setMaxViewWidth(unsigned width) { m_maxViewWidth = width; }

    // Takes ownership of view; the previous detail view is removed and deleted.
    void setDetailView(QWidget *view);
    void setDetailViewWithKeyboardType(QWidget *view, KeyboardType type);
    void setUnitViewWithString(const QString &text);
    void setSubLabelText(const QString &text);

    qreal viewHeightWithBounds(const QRectF &bounds) const
    {
        return viewHeightWithBoundsAssumeEditing(bounds, false);
    }
    qreal viewHeightWithBoundsAssumeEditing(const QRectF &bounds, bool assumeEditing) const;
    // Height of this row in a form table tableWidth wide: the row's height for the width less
    // 20 in the editing look, plus 15 (bookmark, shortcut and preference forms).
    qreal formRowHeight(qreal tableWidth) const
    {
        return viewHeightWithBoundsAssumeEditing(QRectF(0, 0, tableWidth - 20, 44), true) + 15;
    }
    QRectF labelFrameWithBounds(const QRectF &bounds) const;
    qreal unitWidthWithBounds(const QRectF &bounds) const;
    QRectF viewFrameWithLabelFrameContentWidth(const QRectF &labelFrame, qreal contentWidth) const;

    void setSelected(bool selected, bool animated) override;
    void setEditing(bool editing, bool animated) override;
    void setEditingMode(bool editing);

    bool textFieldShouldBeginEditing(QLineEdit *field);
    void textFieldDidBeginEditing(QLineEdit *field);
    void textFieldDidEndEditing(QLineEdit *field);
    bool textFieldShouldReturn(QLineEdit *field);

protected:
    void layoutSubviews() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Kind { None, TextField, Label, Segmented, Switch, Button, Other };
    Kind kind() const;
    void applyLabelColours();
    bool labelHasText() const;
    bool showsAccessory(bool editing) const;
    qreal contentWidth(qreal w, qreal labelWidth, qreal unitWidth) const;
    // Where layoutSubviews puts the label and the detail view when the content view is w wide.
    struct Frames
    {
        QRectF label, view;
        qreal unitWidth = 0;
        qreal contentWidth = 0;
    };
    Frames framesForContentWidth(qreal w, bool editing) const;

    QLabel *m_label;
    // The label's own font, and the smaller one it shows when the row cannot give it its width.
    mutable QFont m_labelFont;
    std::optional<QFont> m_shrunkLabelFont;
    QFont labelFont() const;
    QPointer<QWidget> m_view;
    QLabel *m_unit = nullptr;
    QLabel *m_subLabel = nullptr;
    unsigned m_maxViewWidth = 0;
    TextFieldDelegate *m_delegate = nullptr;
    bool m_fieldEditing = false;
};

} // namespace zembo
