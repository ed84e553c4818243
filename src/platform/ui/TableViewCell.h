#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QLabel;

namespace zembo {

// One row of a TableView: a content view with a text label, a detail label and an image,
// plus what the table draws around it (selection, separator, accessory, editing control,
// reorder grip). Subclasses add their own widgets to contentView().
class TableViewCell : public QWidget
{
    Q_OBJECT
public:
    enum CellStyle { StyleDefault, StyleSubtitle, StyleValue1 };
    enum AccessoryType {
        AccessoryNone,
        AccessoryDisclosureIndicator,
        AccessoryDetailDisclosureButton,
        AccessoryCheckmark
    };
    enum SelectionStyle { SelectionNone, SelectionBlue, SelectionGray };
    // The control the table shows at the left edge while editing.
    enum EditControl { EditControlNone, EditControlDelete, EditControlInsert, EditControlCheck };

    explicit TableViewCell(CellStyle style = StyleDefault, const QString &reuseIdentifier = {},
                           QWidget *parent = nullptr);

    QString reuseIdentifier() const { return m_reuseIdentifier; }
    CellStyle cellStyle() const { return m_style; }
    QWidget *contentView() const { return m_content; }
    QLabel *textLabel() const { return m_text; }
    QLabel *detailTextLabel() const { return m_detail; }
    QLabel *imageView() const { return m_image; }

    AccessoryType accessoryType() const { return m_accessory; }
    void setAccessoryType(AccessoryType type);
    AccessoryType editingAccessoryType() const { return m_editingAccessory; }
    void setEditingAccessoryType(AccessoryType type);
    // The accessory shown now (the editing one while editing).
    AccessoryType shownAccessory() const { return m_editing ? m_editingAccessory : m_accessory; }
    SelectionStyle selectionStyle() const { return m_selectionStyle; }
    void setSelectionStyle(SelectionStyle style) { m_selectionStyle = style; }
    std::optional<QColor> backgroundColor() const { return m_background; }
    void setBackgroundColor(const std::optional<QColor> &color);
    // The line under the row; none set: the standard light grey.
    std::optional<QColor> separatorColor() const { return m_separator; }
    void setSeparatorColor(const std::optional<QColor> &color);
    // The content starts kIndentationWidth further right per level.
    int indentationLevel() const { return m_indentationLevel; }
    void setIndentationLevel(int level);

    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected, bool animated);
    bool isEditing() const { return m_editing; }
    virtual void setEditing(bool editing, bool animated);

    // Set by the table.
    EditControl editControl() const { return m_editControl; }
    void setEditControl(EditControl control, bool indent);
    bool showsReorderControl() const { return m_reorder; }
    void setShowsReorderControl(bool shows);
    void setSwipeOffset(int offset);
    int swipeOffset() const { return m_swipe; }

    // Shows text in the text label, shortened with mode only when it does not fit the width the
    // label has once the row is laid out (the whole text is the label's tool tip).
    void setFittedText(const QString &text, Qt::TextElideMode mode = Qt::ElideMiddle);

    // Called before a reused cell is handed out again.
    virtual void prepareForReuse();

    // Regions in cell coordinates.
    QRect editControlRect() const;
    QRect accessoryRect() const;
    QRect reorderControlRect() const;
    // The width of the content view in a row width wide, in the editing look or not.
    int contentWidthForWidth(int width, bool editing) const;

    static constexpr int kEditControlWidth = 38;
    static constexpr int kAccessoryWidth = 30;
    static constexpr int kDetailButtonWidth = 44;
    static constexpr int kReorderWidth = 40;
    static constexpr int kIndentationWidth = 10;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Places the content view and, in it, the standard labels.
    virtual void layoutSubviews();
    void applyTextColours();

private:
    QString m_reuseIdentifier;
    CellStyle m_style;
    QWidget *m_content;
    QLabel *m_text;
    QLabel *m_detail;
    QLabel *m_image;
    AccessoryType m_accessory = AccessoryNone;
    AccessoryType m_editingAccessory = AccessoryNone;
    SelectionStyle m_selectionStyle = SelectionBlue;
    std::optional<QColor> m_background;
    std::optional<QColor> m_separator;
    int m_indentationLevel = 0;
    bool m_selected = false;
    bool m_editing = false;
    EditControl m_editControl = EditControlNone;
    bool m_indent = false;
    bool m_reorder = false;
    int m_swipe = 0;
    QString m_fittedText;
    std::optional<Qt::TextElideMode> m_fittedMode;
};

} // namespace zembo
