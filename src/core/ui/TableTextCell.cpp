/*
 * Lays out a table row made of a bold title, one detail widget, an optional unit text and an
 * optional small line below. The class of the detail widget, found by kind(), decides how the
 * width is shared and where the widget goes. layoutSubviews and viewHeightWithBoundsAssumeEditing
 * both use framesForContentWidth, so the height asked for matches the later layout. Focus changes
 * of a text field come in through eventFilter, set m_fieldEditing, go on to the delegate and cause
 * a new layout, because a title may get another width while its field is edited.
 */
#include "core/ui/TableTextCell.h"

#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Switch.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>

#include <cmath>

namespace zembo {

namespace {

constexpr int kLabelMinimumPixelSize = 12;

QFont systemFont(int pixelSize, bool bold)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

// Width a text needs on one line, at most maxWidth (the rest is truncated).
qreal textWidth(const QString &text, const QFont &font, qreal maxWidth)
{
    // Rounded up so the last pixel column is not cut, and never negative: a text of 50.2 gives 51,
    // or 40 when maxWidth is 40, or 0 when a very narrow row makes maxWidth negative.
    return std::min(std::ceil(QFontMetricsF(font).horizontalAdvance(text)), std::max<qreal>(0, maxWidth));
}

// Height of a text wrapped within width.
qreal textHeight(const QString &text, const QFont &font, qreal width)
{
    // The height of 30000 stands for no limit, and the width is at least 1 so that a row without
    // room still gives a usable rectangle.
    const QRectF r = QFontMetricsF(font).boundingRect(QRectF(0, 0, std::max<qreal>(1, width), 30000),
                                                      Qt::TextWordWrap, text);
    return std::ceil(r.height());
}

// The font is a parameter because callers that change just the colour pass the label's present
// font back in.
void styleLabel(QLabel *label, const QFont &font, const QString &colour)
{
    label->setFont(font);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAutoFillBackground(false);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
}

} // namespace

TableTextCell::TableTextCell(const QString &reuseIdentifier, QWidget *parent)
    : TableViewCell(StyleDefault, reuseIdentifier, parent), m_label(new QLabel(contentView()))
{
    setObjectName(QStringLiteral("TableTextCell"));
    setSelectionStyle(SelectionNone);
    textLabel()->hide();
    detailTextLabel()->hide();
    imageView()->hide();
    m_label->setObjectName(QStringLiteral("label"));
    styleLabel(m_label, systemFont(17, true), QStringLiteral("black"));
    // Clicks on the title pass through to the row.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

TableTextCell::~TableTextCell() = default;

// Worked out from the widget at each call, so no stored kind can disagree with the view in place.
TableTextCell::Kind TableTextCell::kind() const
{
    QWidget *v = m_view;
    if (!v)
        return Kind::None;
    if (qobject_cast<QLineEdit *>(v))
        return Kind::TextField;
    if (qobject_cast<QLabel *>(v))
        return Kind::Label;
    if (qobject_cast<SegmentedControl *>(v))
        return Kind::Segmented;
    if (qobject_cast<Switch *>(v))
        return Kind::Switch;
    if (qobject_cast<QAbstractButton *>(v))
        return Kind::Button;
    return Kind::Other;
}

bool TableTextCell::labelHasText() const
{
    return !m_label->text().isEmpty();
}

void TableTextCell::setDetailView(QWidget *view)
{
    setDetailViewWithKeyboardType(view, KeyboardDefault);
}

// Set the title first: a text field copies it as its placeholder, and alignment depends on whether
// there is one, both just once, here. A null view is ignored and the present one stays.
void TableTextCell::setDetailViewWithKeyboardType(QWidget *view, KeyboardType type)
{
    if (!view)
        return;
    view->setAttribute(Qt::WA_NoMousePropagation);
    if (auto *field = qobject_cast<QLineEdit *>(view)) {
        field->setFrame(false);
        field->setFont(systemFont(16, false));
        field->setStyleSheet(
            QStringLiteral("QLineEdit { color: black; background: transparent; border: none; }"));
        Qt::InputMethodHints hints = Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
        if (type == KeyboardNumberPad)
            hints |= Qt::ImhDigitsOnly;
        else if (type == KeyboardDecimalPad)
            hints |= Qt::ImhFormattedNumbersOnly;
        else if (type == KeyboardURL)
            hints |= Qt::ImhUrlCharactersOnly;
        else if (type == KeyboardEmailAddress)
            hints |= Qt::ImhEmailCharactersOnly;
        field->setInputMethodHints(hints);
        field->setClearButtonEnabled(true);
        // Only the clear button changes the text of a field that has no focus: the field then
        // takes the focus, so that editing goes on in it as after a tap into it.
        connect(field, &QLineEdit::textEdited, this, [field](const QString &text) {
            // textEdited is not emitted for setText, so a program emptying the field does not move
            // the focus. The other two tests leave out a field that setEditingMode has locked.
            if (text.isEmpty() && !field->hasFocus() && field->focusPolicy() != Qt::NoFocus &&
                !field->testAttribute(Qt::WA_TransparentForMouseEvents))
                field->setFocus(Qt::MouseFocusReason);
        });
        if (labelHasText()) {
            field->setPlaceholderText(m_label->text());
            field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        } else {
            field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        }
        // Brings the field's focus changes to eventFilter, from which the editing callbacks start.
        field->installEventFilter(this);
        connect(field, &QLineEdit::returnPressed, this, [this, field] { textFieldShouldReturn(field); });
    } else if (auto *label = qobject_cast<QLabel *>(view)) {
        styleLabel(label, systemFont(16, false), QStringLiteral("black"));
        label->setAlignment((labelHasText() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        label->setWordWrap(true);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A label detail shows its arrow in editing mode only; otherwise the row has no accessory.
        setEditingAccessoryType(AccessoryDisclosureIndicator);
        setAccessoryType(AccessoryNone);
        setSelectionStyle(SelectionBlue);
    } else if (auto *segments = qobject_cast<SegmentedControl *>(view)) {
        // A grey that stands out from the white row (and the white titles from it) as the
        // bars' controls do, at least 4.5:1; a lighter one read barely 2:1.
        segments->setTintColor(QColor(0x6b, 0x6b, 0x6b));
    } else if (qobject_cast<Switch *>(view)) {
        view->setAttribute(Qt::WA_TranslucentBackground);
    }
    // The row disposes of the view it replaces. It does so later, not at once, so a new view can
    // be set from within a signal of the old one.
    if (m_view && m_view != view)
        m_view->deleteLater();
    m_view = view;
    view->setParent(contentView());
    // Changing a widget's parent hides it, so it has to be shown again.
    view->show();
    // A view given to a row in editing mode takes that mode's state as the old one had it.
    if (isEditing())
        setEditingMode(true);
    layoutSubviews();
}

void TableTextCell::setUnitViewWithString(const QString &text)
{
    // An empty text leaves an existing unit in place, unlike setSubLabelText, where it removes the
    // line.
    if (text.isEmpty())
        return;
    auto *unit = new QLabel(text, contentView());
    unit->setObjectName(QStringLiteral("unit"));
    styleLabel(unit, systemFont(16, false), QStringLiteral("black"));
    unit->setAttribute(Qt::WA_TransparentForMouseEvents);
    delete m_unit;
    m_unit = unit;
    unit->show();
    layoutSubviews();
}

void TableTextCell::setSubLabelText(const QString &text)
{
    // The line is built anew for each text; an empty one just removes it, and the layout then
    // moves the other parts back down.
    delete m_subLabel;
    m_subLabel = nullptr;
    if (!text.isEmpty()) {
        m_subLabel = new QLabel(contentView());
        m_subLabel->setObjectName(QStringLiteral("subLabel"));
        styleLabel(m_subLabel, systemFont(10, true), QStringLiteral("lightgray"));
        m_subLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Middle truncation is applied when the text is laid out.
        m_subLabel->setProperty("fullText", text);
        m_subLabel->setText(text);
        m_subLabel->show();
    }
    layoutSubviews();
    update();
}

// Gives the title its own text width, limited by what the detail needs; no title gives an empty
// rectangle. Take a row 300 wide, so F is 284 and half is 138. Beside a field, a title of 100 and
// a value of 150 fit together and the title keeps 100. A title of 200 beside a value of 100 gets
// 284 - 100 - 4 = 180. A title of 200 beside a value of 200 gets 138.
QRectF TableTextCell::labelFrameWithBounds(const QRectF &bounds) const
{
    if (!labelHasText())
        return {};
    const qreal W = bounds.width();
    const QString text = m_label->text();
    const QFont font = labelFont();
    qreal available;
    const Kind k = kind();
    if (k == Kind::Switch) {
        available = W - m_view->sizeHint().width() - 12;
    } else if (m_maxViewWidth != 0) {
        available = W - m_maxViewWidth - 12;
    } else {
        // While a field is being edited none of the text-based cases applies and the title is
        // limited to half, so it does not change width with each key typed.
        const qreal F = W - 16;
        const qreal half = W * 0.5 - 12;
        auto *field = qobject_cast<QLineEdit *>(m_view.data());
        auto *detail = qobject_cast<QLabel *>(m_view.data());
        if (k == Kind::None || (detail && detail->text().isEmpty())) {
            available = F;
        } else if (field && !m_fieldEditing) {
            const qreal V = textWidth(field->text(), field->font(), F);
            const qreal L = textWidth(text, font, F);
            if (L + V <= F - 8)
                available = L;
            else if (V < F * 0.5 - 8)
                available = F - V - 4;
            else
                available = half;
        } else if (detail) {
            // In a row 300 wide with a detail of 400, a title of 160 keeps all of it, being below
            // 60% of 284, while one of 250 is limited to 170.4.
            const qreal V = textWidth(detail->text(), detail->font(), F);
            const qreal L = textWidth(text, font, F);
            // The detail label wraps onto more lines (the row grows with it), so a label
            // wider than half the row keeps its whole text while it leaves the detail 40%, or
            // what a shorter detail needs.
            available = L + V <= F - 8 ? L : std::max({half, std::min(L, F * 0.6), F - V - 8});
        } else {
            available = half;
        }
    }
    return QRectF(bounds.x() + 8, 6, textWidth(text, font, available), 30);
}

qreal TableTextCell::unitWidthWithBounds(const QRectF &bounds) const
{
    if (!m_unit || m_unit->text().isEmpty())
        return 0;
    // Limited to just under half the row, however long the unit is.
    return textWidth(m_unit->text(), m_unit->font(), bounds.width() * 0.5 - 12);
}

// cw is the width left for the detail. With a title, fields, segments, switches and buttons share
// one right edge at title end + 8 + cw: segments and buttons start 16 further right than a field
// and are 16 narrower, and a switch keeps its own size and is pushed against that edge.
QRectF TableTextCell::viewFrameWithLabelFrameContentWidth(const QRectF &lf, qreal cw) const
{
    const bool hasLabel = labelHasText();
    const qreal lx = lf.x();
    const qreal lw = lf.width();
    switch (kind()) {
    case Kind::TextField:
        return hasLabel ? QRectF(lx + lw + 8, 12, cw, 20) : QRectF(8, 12, cw + 8, 20);
    case Kind::Segmented:
        return hasLabel ? QRectF(lx + lw + 24, 7, cw - 16, 30) : QRectF(8, 8, cw + 8, 30);
    case Kind::Switch: {
        const QSize s = m_view->sizeHint();
        return QRectF(lx + lw + 8 + cw - s.width(), 8, s.width(), s.height());
    }
    case Kind::Label: {
        auto *detail = static_cast<QLabel *>(m_view.data());
        // The only kind whose height depends on its text: the wrapped lines plus 10.
        return QRectF(lx + lw + 8, 7, cw, textHeight(detail->text(), detail->font(), cw) + 10);
    }
    case Kind::Button:
        return hasLabel ? QRectF(lx + lw + 24, 7, cw - 16, 30) : QRectF(8, 6, cw + 8, 30);
    case Kind::Other:
    case Kind::None:
        break;
    }
    return {};
}

bool TableTextCell::showsAccessory(bool editing) const
{
    return editing ? editingAccessoryType() != AccessoryNone : accessoryType() != AccessoryNone;
}

// Used for the height measure only. framesForContentWidth takes 8 more off when there is a title:
// for a row of 300 and a title of 100 this gives 176, the layout 168.
qreal TableTextCell::contentWidth(qreal w, qreal lw, qreal uw) const
{
    if (m_unit && uw > 0)
        return w - lw - uw - 26;
    if (lw > 0)
        return w - lw - 24;
    return w - 16;
}

// Gives the height for a row of these bounds, at least 30. With assumeEditing a caller can learn
// the height for editing mode before the row enters it.
qreal TableTextCell::viewHeightWithBoundsAssumeEditing(const QRectF &bounds, bool assumeEditing) const
{
    QRectF b = bounds;
    if (showsAccessory(isEditing()))
        b.setWidth(b.width() - 3);
    const QRectF lf = labelFrameWithBounds(b);
    const qreal uw = unitWidthWithBounds(b);
    qreal cw = contentWidth(b.width(), lf.width(), uw);
    if ((assumeEditing || isEditing()) && kind() == Kind::Label)
        cw -= 25;
    // Without a detail widget there is nothing that could wrap.
    if (kind() == Kind::None)
        return 30;
    // The layout narrows the content by the whole accessory and gives the detail less room
    // than the measure above: a wrapped detail is measured where the layout will put it too.
    qreal laidOut = 0;
    // Measures the present mode and the assumed one and keeps the taller, so the detail fits
    // before and after the switch. When both are the same mode, the second pass repeats the first.
    for (const bool editing : {isEditing(), assumeEditing || isEditing()}) {
        const qreal width = contentWidthForWidth(int(bounds.width()), editing);
        laidOut = std::max(laidOut, framesForContentWidth(width, editing).view.height());
    }
    return std::max<qreal>({30, viewFrameWithLabelFrameContentWidth(lf, cw).height(), laidOut});
}

// Order matters here: the title's width is settled first, the unit's next, and the detail gets
// what is left. For W of 300, a title of 100 and a unit of 30, that is 300 - 100 - 30 - 34 = 136.
TableTextCell::Frames TableTextCell::framesForContentWidth(qreal W, bool editing) const
{
    Frames frames;
    QRectF labelBounds(0, 0, W, 44);
    // The accessory shown while editing narrows just the space the title may take; the unit and
    // the detail are still worked out from W.
    if (editing && editingAccessoryType() != AccessoryNone)
        labelBounds.setWidth(W - 28);
    frames.label = labelFrameWithBounds(labelBounds);
    const qreal lw = frames.label.width();
    frames.unitWidth = unitWidthWithBounds(QRectF(0, 0, W, 44));
    // Content width of the newer system look.
    frames.contentWidth =
        (m_unit && frames.unitWidth > 0) ? W - lw - frames.unitWidth - 34 : (lw > 0 ? W - lw - 32 : W - 16);
    if (m_view)
        frames.view = viewFrameWithLabelFrameContentWidth(frames.label, frames.contentWidth);
    return frames;
}

void TableTextCell::layoutSubviews()
{
    TableViewCell::layoutSubviews();
    // Hidden again after the base layout, whatever that did to the standard labels, since this row
    // draws its own.
    textLabel()->hide();
    detailTextLabel()->hide();
    imageView()->hide();
    if (!m_label)
        return;
    const qreal W = contentView()->width();
    const qreal H = contentView()->height();
    const Frames frames = framesForContentWidth(W, isEditing());
    // With a line below, title, detail and unit all move up by 5 to make room.
    const qreal shift = m_subLabel ? 5 : 0;
    const QRectF lf = frames.label.translated(0, -shift);
    m_label->setGeometry(lf.toRect());
    // A label the row cannot give its whole width shrinks (down to 12 pixels) before it is cut.
    QFont font = labelFont();
    const QString text = m_label->text();
    // Starts from the unshrunk font each time, so a title grows back when the row widens. A font
    // set in points has a pixel size of -1 and is never shrunk.
    while (font.pixelSize() > kLabelMinimumPixelSize &&
           QFontMetricsF(font).horizontalAdvance(text) > lf.width())
        font.setPixelSize(font.pixelSize() - 1);
    // Must be recorded together with the font set below, because labelFont() compares the two to
    // tell a shrunk font from one set by someone else.
    m_shrunkLabelFont = font == m_labelFont ? std::nullopt : std::optional<QFont>(font);
    if (m_label->font() != font)
        m_label->setFont(font);
    const qreal uw = frames.unitWidth;
    const qreal cw = frames.contentWidth;
    // Moved up with the label, whatever the detail frame's own top.
    if (m_view)
        m_view->setGeometry(frames.view.translated(0, -shift).toRect());
    // Starts 2 past the detail's right edge. With a title of 100, a unit of 30 and W of 300, the
    // detail spans 116 to 252 and the unit 254 to 284.
    if (m_unit && !m_unit->text().isEmpty())
        m_unit->setGeometry(QRectF(cw + lf.x() + lf.width() + 10, 7 - shift, uw, 30).toRect());
    if (m_subLabel) {
        // With a title, lf.y() is 6 - 5 = 1, so in a row 44 high the line spans 29 to 44, the very
        // bottom.
        const QRectF sf(lf.x(), H + lf.y() - 16, W - 16, 15);
        // Shortened from the stored full text each time; shortening the shown text again would
        // lose characters for good once the row had been narrow.
        const QString full = m_subLabel->property("fullText").toString();
        m_subLabel->setText(
            QFontMetrics(m_subLabel->font()).elidedText(full, Qt::ElideMiddle, int(sf.width())));
        m_subLabel->setGeometry(sf.toRect());
    }
    update();
}

// Returns the title's unshrunk font. If the label was shrunk from 17 to 14 and still has 14, the
// answer is 17; if someone has set 20 since, that is stored and returned. Although const, it
// updates m_labelFont.
QFont TableTextCell::labelFont() const
{
    // A font set on the label since it was last shrunk is its own from then on.
    const QFont current = m_label->font();
    if (!m_shrunkLabelFont || current != *m_shrunkLabelFont)
        m_labelFont = current;
    return m_labelFont;
}

void TableTextCell::setSelected(bool selected, bool animated)
{
    // The base class goes first, since applyLabelColours reads isSelected().
    TableViewCell::setSelected(selected, animated);
    applyLabelColours();
}

void TableTextCell::applyLabelColours()
{
    // Text is black, highlighted too; only a row with a label detail in editing mode turns its
    // texts white while highlighted.
    const bool white =
        isSelected() && selectionStyle() == SelectionBlue && isEditing() && kind() == Kind::Label;
    const QString colour = white ? QStringLiteral("white") : QStringLiteral("black");
    // Passing the present font keeps a shrunk title shrunk, so labelFont() still recognises it.
    styleLabel(m_label, m_label->font(), colour);
    if (auto *detail = qobject_cast<QLabel *>(m_view.data()))
        styleLabel(detail, detail->font(), colour);
    if (m_unit)
        styleLabel(m_unit, m_unit->font(), colour);
}

void TableTextCell::setEditing(bool editing, bool animated)
{
    TableViewCell::setEditing(editing, animated);
    setEditingMode(editing);
}

void TableTextCell::setEditingMode(bool editing)
{
    if (!m_view)
        return;
    if (auto *field = qobject_cast<QLineEdit *>(m_view.data())) {
        if (editing) {
            // A disclosure arrow in editing mode makes the field display-only: it takes neither
            // clicks nor focus, so a tap goes to the row.
            const bool locked = editingAccessoryType() == AccessoryDisclosureIndicator;
            field->setAttribute(Qt::WA_TransparentForMouseEvents, locked);
            field->setFocusPolicy(locked ? Qt::NoFocus : Qt::StrongFocus);
            // A locked field offers no clear button (its text could not be typed anew).
            field->setClearButtonEnabled(!locked);
        } else {
            if (field->hasFocus())
                field->clearFocus();
            // clearFocus normally ends the editing through eventFilter already; this covers a
            // field whose focus was lost without that. The check of m_fieldEditing makes a second
            // call do nothing, so the delegate is told once.
            textFieldDidEndEditing(field);
            field->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            field->setFocusPolicy(Qt::StrongFocus);
            field->setClearButtonEnabled(true);
        }
    } else if (qobject_cast<QLabel *>(m_view.data())) {
        applyLabelColours();
        // The accessory and the room for the text differ between the modes, so the frames are
        // computed again.
        layoutSubviews();
    }
}

bool TableTextCell::eventFilter(QObject *watched, QEvent *event)
{
    auto *field = qobject_cast<QLineEdit *>(m_view.data());
    if (field && watched == field) {
        if (event->type() == QEvent::FocusIn && !m_fieldEditing) {
            if (!textFieldShouldBeginEditing(field)) {
                // The focus loss this causes is not reported as an end of editing, because
                // m_fieldEditing is still false.
                field->clearFocus();
                return false;
            }
            textFieldDidBeginEditing(field);
        } else if (event->type() == QEvent::FocusOut && m_fieldEditing) {
            textFieldDidEndEditing(field);
        }
    }
    return TableViewCell::eventFilter(watched, event);
}

bool TableTextCell::textFieldShouldBeginEditing(QLineEdit *field)
{
    // Without a delegate, editing is allowed.
    if (kind() != Kind::TextField || !m_delegate)
        return true;
    return m_delegate->textFieldShouldBeginEditing(field);
}

void TableTextCell::textFieldDidBeginEditing(QLineEdit *field)
{
    // Set before the layout, which reads it when it shares the width between title and field.
    m_fieldEditing = true;
    if (kind() == Kind::TextField && m_delegate)
        m_delegate->textFieldDidBeginEditing(field);
    layoutSubviews();
}

void TableTextCell::textFieldDidEndEditing(QLineEdit *field)
{
    if (!m_fieldEditing)
        return;
    // Cleared before the delegate is called, so a focus change it causes cannot report the end a
    // second time.
    m_fieldEditing = false;
    if (kind() == Kind::TextField && m_delegate)
        m_delegate->textFieldDidEndEditing(field);
    layoutSubviews();
}

bool TableTextCell::textFieldShouldReturn(QLineEdit *field)
{
    // Takes the whole row out of editing mode, which also ends the field's editing. The delegate
    // therefore gets textFieldDidEndEditing before textFieldShouldReturn. The returnPressed
    // connection ignores the result.
    setEditing(false, false);
    if (kind() != Kind::TextField || !m_delegate)
        return true;
    return m_delegate->textFieldShouldReturn(field);
}

} // namespace zembo
