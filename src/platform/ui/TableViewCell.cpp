/*
 * Lays out and paints one table row from a small set of state fields. The geometry setters store a
 * value, run layoutSubviews() and request a repaint with update(), while colour and selection
 * changes skip the layout. The strips at the row's edges are computed on demand by the rect
 * methods, and contentWidthForWidth() subtracts the same width constants, so the two must be
 * changed together. The content view and its labels are child widgets, drawn on top of what
 * paintEvent() fills.
 */
#include "platform/ui/TableViewCell.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace zembo {

namespace {
const QColor kBlue(0, 122, 255);
}

TableViewCell::TableViewCell(CellStyle style, const QString &reuseIdentifier, QWidget *parent)
    : QWidget(parent), m_reuseIdentifier(reuseIdentifier), m_style(style), m_content(new QWidget(this)),
      m_text(new QLabel(m_content)), m_detail(new QLabel(m_content)), m_image(new QLabel(m_content))
{
    setObjectName(QStringLiteral("TableViewCell"));
    m_content->setObjectName(QStringLiteral("contentView"));
    m_text->setObjectName(QStringLiteral("textLabel"));
    m_detail->setObjectName(QStringLiteral("detailTextLabel"));
    m_image->setObjectName(QStringLiteral("imageView"));
    QFont f = m_text->font();
    f.setBold(style == StyleDefault || style == StyleSubtitle);
    m_text->setFont(f);
    if (style == StyleSubtitle) {
        QFont small = m_detail->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        m_detail->setFont(small);
    }
    m_detail->setAlignment(style == StyleValue1 ? Qt::AlignRight | Qt::AlignVCenter
                                                : Qt::AlignLeft | Qt::AlignVCenter);
    // Mouse events over the labels are delivered as if the labels were not there, so they reach
    // the content view instead.
    for (QLabel *l : {m_text, m_detail, m_image})
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_content->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    applyTextColours();
    resize(320, 44);
}

void TableViewCell::setAccessoryType(AccessoryType type)
{
    m_accessory = type;
    layoutSubviews();
    update();
}

void TableViewCell::setEditingAccessoryType(AccessoryType type)
{
    m_editingAccessory = type;
    layoutSubviews();
    update();
}

void TableViewCell::setBackgroundColor(const std::optional<QColor> &color)
{
    m_background = color;
    update();
}

void TableViewCell::setSeparatorColor(const std::optional<QColor> &color)
{
    m_separator = color;
    update();
}

void TableViewCell::setIndentationLevel(int level)
{
    // Negative levels count as 0, which keeps the content from starting left of its normal inset.
    m_indentationLevel = std::max(0, level);
    layoutSubviews();
    update();
}

// The animation flag is ignored and the new look applies at once. Selection changes only colours,
// so no layout is needed.
void TableViewCell::setSelected(bool selected, bool)
{
    m_selected = selected;
    applyTextColours();
    update();
}

void TableViewCell::setEditing(bool editing, bool)
{
    m_editing = editing;
    layoutSubviews();
    update();
}

void TableViewCell::setEditControl(EditControl control, bool indent)
{
    m_editControl = control;
    // Without a control there is nothing to make room for, so a requested indent is dropped.
    m_indent = indent && control != EditControlNone;
    layoutSubviews();
    update();
}

void TableViewCell::setShowsReorderControl(bool shows)
{
    m_reorder = shows;
    layoutSubviews();
    update();
}

// The offset moves the content view, edit control, accessory and grip together, and a negative
// value moves them left. The background and separator stay where they are.
void TableViewCell::setSwipeOffset(int offset)
{
    m_swipe = offset;
    layoutSubviews();
    update();
}

void TableViewCell::setFittedText(const QString &text, Qt::TextElideMode mode)
{
    m_fittedText = text;
    m_fittedMode = mode;
    // Plain text keeps markup characters in the string from being interpreted as rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setToolTip(text.toHtmlEscaped());
    m_text->setText(text);
    layoutSubviews();
}

void TableViewCell::prepareForReuse()
{
    // The fitted text and its mode must go, or the next layoutSubviews() would write the old row's
    // text back into the label.
    m_fittedText.clear();
    m_fittedMode.reset();
    m_text->setToolTip({});
    // Undoes the plain text format that setFittedText() forces.
    m_text->setTextFormat(Qt::AutoText);
    m_text->clear();
    m_detail->clear();
    m_image->clear();
    m_accessory = m_editingAccessory = AccessoryNone;
    m_background.reset();
    m_selected = false;
    m_swipe = 0;
    applyTextColours();
}

void TableViewCell::applyTextColours()
{
    // With the check control the tick alone shows the selection, so the text keeps its normal
    // colours. paintEvent() uses the same condition for the blue fill.
    const bool highlighted =
        m_selected && m_selectionStyle == SelectionBlue && m_editControl != EditControlCheck;
    // This replaces the label's whole style sheet, so one set from outside through textLabel() is
    // lost at the next call.
    m_text->setStyleSheet(highlighted ? QStringLiteral("color: white;") : QStringLiteral("color: black;"));
    m_detail->setStyleSheet(highlighted ? QStringLiteral("color: white;")
                                        : (m_style == StyleValue1 ? QStringLiteral("color: rgb(56, 84, 135);")
                                                                  : QStringLiteral("color: gray;")));
}

QRect TableViewCell::editControlRect() const
{
    // The result does not depend on m_indent: without indentation the control's strip lies over
    // the start of the content view.
    if (!m_editing || m_editControl == EditControlNone)
        return {};
    return QRect(m_swipe, 0, kEditControlWidth, height());
}

QRect TableViewCell::accessoryRect() const
{
    const AccessoryType a = shownAccessory();
    if (a == AccessoryNone)
        return {};
    const int w = a == AccessoryDetailDisclosureButton ? kDetailButtonWidth : kAccessoryWidth;
    // The accessory sits left of the reorder grip when both are shown. In an editing row 320 wide
    // with a grip and no swipe, right is 280, so a detail button covers x from 236 to 280.
    const int right = width() - (m_editing && m_reorder ? kReorderWidth : 0) + m_swipe;
    return QRect(right - w, 0, w, height());
}

QRect TableViewCell::reorderControlRect() const
{
    if (!m_editing || !m_reorder)
        return {};
    return QRect(width() - kReorderWidth + m_swipe, 0, kReorderWidth, height());
}

void TableViewCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSubviews();
}

// Uses the editing argument instead of m_editing, so a caller can measure either look without
// switching the cell. For example, an indented editing row 320 wide with a grip and a disclosure
// indicator gives 320 - 40 - 30 - 38 = 212. The swipe offset moves the content but never narrows
// it.
int TableViewCell::contentWidthForWidth(int width, bool editing) const
{
    const int left = (editing && m_indent) ? kEditControlWidth : 0;
    int right = width;
    if (editing && m_reorder)
        right -= kReorderWidth;
    const AccessoryType a = editing ? m_editingAccessory : m_accessory;
    if (a != AccessoryNone)
        right -= a == AccessoryDetailDisclosureButton ? kDetailButtonWidth : kAccessoryWidth;
    return std::max(0, right - left);
}

void TableViewCell::layoutSubviews()
{
    const int left = (m_editing && m_indent) ? kEditControlWidth : 0;
    m_content->setGeometry(left + m_swipe, 0, contentWidthForWidth(width(), m_editing), height());

    const int h = m_content->height();
    // Both sides keep a margin of 10. At level 2 the content starts at 30, and an image 30 wide
    // pushes the text to 70.
    int x = 10 + m_indentationLevel * kIndentationWidth;
    if (m_image->pixmap().isNull()) {
        m_image->hide();
    } else {
        // The size is in device-independent pixels, so a 60 pixel pixmap with a ratio of 2 takes
        // up 30.
        const QSize ps = m_image->pixmap().deviceIndependentSize().toSize();
        m_image->setGeometry(x, (h - ps.height()) / 2, ps.width(), ps.height());
        m_image->show();
        x += ps.width() + 10;
    }
    const int w = std::max(0, m_content->width() - x - 10);
    const bool hasDetail = !m_detail->text().isEmpty();
    m_detail->setVisible(hasDetail);
    // The labels split the height in two: in a row 44 high the text covers 2 to 24 and the detail
    // 22 to 42.
    if (m_style == StyleSubtitle && hasDetail) {
        m_text->setGeometry(x, 2, w, h / 2);
        m_detail->setGeometry(x, h / 2, w, h / 2 - 2);
    } else if (m_style == StyleValue1 && hasDetail) {
        // The detail gets its preferred width but at most half the space, and the text keeps a gap
        // of 6 from it. With x = 10, w = 300 and a preferred width of 80, the text is 214 wide and
        // the detail starts at 230.
        const int dw = std::min(w / 2, m_detail->sizeHint().width());
        m_text->setGeometry(x, 0, w - dw - 6, h);
        m_detail->setGeometry(x + w - dw, 0, dw, h);
    } else {
        m_text->setGeometry(x, 0, w, h);
    }
    // Must come after the geometry is set, because the label's width decides the shortening.
    // Starting from the full text each time lets a widened row show more of it again.
    if (m_fittedMode)
        m_text->setText(m_text->fontMetrics().elidedText(m_fittedText, *m_fittedMode, m_text->width()));
}

void TableViewCell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_background.value_or(Qt::white);
    // A selection fill replaces the cell's own background, while SelectionNone leaves that
    // background visible.
    if (m_selected && m_editControl != EditControlCheck) {
        if (m_selectionStyle == SelectionBlue)
            fill = kBlue;
        else if (m_selectionStyle == SelectionGray)
            fill = QColor(217, 217, 217);
    }
    p.fillRect(rect(), fill);
    p.setPen(m_separator.value_or(QColor(200, 199, 204)));
    p.drawLine(15, height() - 1, width(), height() - 1);

    const bool onBlue = m_selected && m_selectionStyle == SelectionBlue && m_editControl != EditControlCheck;
    const QRect acc = accessoryRect();
    const QPointF c = QRectF(acc).center();
    switch (shownAccessory()) {
    case AccessoryCheckmark: {
        p.setPen(QPen(onBlue ? Qt::white : kBlue, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Offsets are from the centre of the accessory strip with y growing downwards: a short
        // stroke down, then a longer one up to the right.
        const QPointF pts[] = {c + QPointF(-6, 0), c + QPointF(-2, 5), c + QPointF(7, -6)};
        p.drawPolyline(pts, 3);
        break;
    }
    case AccessoryDisclosureIndicator: {
        p.setPen(QPen(onBlue ? Qt::white : QColor(199, 199, 204), 2.5, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        const QPointF pts[] = {c + QPointF(-3, -6), c + QPointF(3, 0), c + QPointF(-3, 6)};
        p.drawPolyline(pts, 3);
        break;
    }
    case AccessoryDetailDisclosureButton:
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(c, 11, 11);
        p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({c + QPointF(-2, -5), c + QPointF(3, 0), c + QPointF(-2, 5)}));
        break;
    case AccessoryNone:
        break;
    }

    const QRect ec = editControlRect();
    if (!ec.isEmpty()) {
        // In the 38 wide strip the centre moves from 19 to 21, so the circle of radius 11 begins
        // at 10, matching the content's margin.
        const QPointF e = QRectF(ec).center() + QPointF(2, 0);
        switch (m_editControl) {
        case EditControlCheck:
            if (m_selected) {
                p.setPen(Qt::NoPen);
                p.setBrush(kBlue);
                p.drawEllipse(e, 11, 11);
                p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawPolyline(QPolygonF({e + QPointF(-5, 0), e + QPointF(-1, 4), e + QPointF(5, -4)}));
            } else {
                p.setPen(QPen(QColor(199, 199, 204), 1.5));
                // Needed because drawing the detail button above leaves a blue brush set, which
                // would fill this empty circle.
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(e, 11, 11);
            }
            break;
        case EditControlDelete:
        case EditControlInsert:
            p.setPen(Qt::NoPen);
            p.setBrush(m_editControl == EditControlDelete ? QColor(230, 40, 40) : QColor(40, 180, 60));
            p.drawEllipse(e, 11, 11);
            p.setPen(QPen(Qt::white, 2.5));
            p.drawLine(e + QPointF(-6, 0), e + QPointF(6, 0));
            // Insert adds a vertical stroke to the shared horizontal one, turning the minus into a
            // plus.
            if (m_editControl == EditControlInsert)
                p.drawLine(e + QPointF(0, -6), e + QPointF(0, 6));
            break;
        case EditControlNone:
            break;
        }
    }
    const QRect grip = reorderControlRect();
    if (!grip.isEmpty()) {
        p.setPen(QPen(QColor(170, 170, 170), 2));
        const QPointF g = QRectF(grip).center();
        for (int i = -1; i <= 1; ++i)
            p.drawLine(g + QPointF(-9, i * 5), g + QPointF(9, i * 5));
    }
}

} // namespace zembo
