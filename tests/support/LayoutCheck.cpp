/*
 * Finds layout mistakes in a live widget tree and measures how well controls in bars stand out
 * from what lies behind them. The layout check goes down the tree from a visible root and appends
 * each fault as a line of text: a control outside its parent, cut text, or two sibling controls
 * drawn over each other. The contrast check works on pixels instead: it grabs the root once, then
 * reads the background and ink colours of each button and label inside a bar from that picture.
 * Both name a widget by its path below the root. Nothing is kept between calls, but the root must
 * be shown first, since a hidden one gives an empty result.
 */
#include "support/LayoutCheck.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace zembo::test {

namespace {

// A label with neither text nor picture draws nothing of its own, so it is not treated as a
// control.
bool isLabelWithContent(const QWidget *w)
{
    const auto *label = qobject_cast<const QLabel *>(w);
    return label && (!label->text().isEmpty() || !label->pixmap().isNull());
}

bool isControl(const QWidget *w)
{
    if (isLabelWithContent(w))
        return true;
    // A scroll bar is also a QAbstractSlider, so this test must come before the next one, which
    // would accept it.
    if (qobject_cast<const QScrollBar *>(w))
        return false;
    if (qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w) ||
        qobject_cast<const QAbstractSlider *>(w) || qobject_cast<const QComboBox *>(w) ||
        qobject_cast<const QAbstractSpinBox *>(w))
        return true;
    // These are matched by class name at run time, so the compiler will not notice a rename: the
    // check would simply stop seeing them.
    return w->inherits("zembo::Switch") || w->inherits("zembo::SegmentedControl");
}

// A picture label that covers its whole parent is the parent's backdrop, not a control.
bool isBackdrop(const QWidget *w)
{
    // Both rectangles are in the parent's coordinates. Without this exception a backdrop would be
    // reported as overlapping its siblings.
    const auto *label = qobject_cast<const QLabel *>(w);
    return label && label->text().isEmpty() && !label->pixmap().isNull() && w->parentWidget() &&
           w->geometry().contains(w->parentWidget()->rect());
}

// The part of a control that shows something, in its parent's coordinates: a label's text or
// picture where its alignment puts it, a button's picture when it shows nothing else, and the
// whole frame of any other control. Frames may overlap where what they show does not.
QRect drawnRect(const QWidget *w)
{
    const QRect frame = w->geometry();
    if (const auto *label = qobject_cast<const QLabel *>(w)) {
        // This box is in the label's own coordinates; the frame's offset is added at the end.
        const QRect box = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                         -label->margin());
        // The size stays empty for rich text, which plain font metrics cannot measure, and the
        // whole frame is then used.
        QSize size;
        if (!label->pixmap().isNull() && label->text().isEmpty())
            size = label->hasScaledContents() ? box.size() : label->pixmap().deviceIndependentSize().toSize();
        else if (!Qt::mightBeRichText(label->text()) || label->textFormat() == Qt::PlainText)
            size =
                QFontMetrics(label->font())
                    .boundingRect(box, int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0),
                                  label->text())
                    .size();
        if (size.isEmpty())
            return frame;
        // For example, 50x16 text aligned right and centred vertically in a 200x20 box lands at
        // (150,2); with the label at (10,30) the result is (160,32 50x16).
        const QRect inside = QStyle::alignedRect(label->layoutDirection(), label->alignment(), size, box);
        return inside.translated(frame.topLeft());
    }
    // A button that has text fails this test and counts with its whole frame.
    if (const auto *button = qobject_cast<const QAbstractButton *>(w);
        button && button->text().isEmpty() && !button->icon().isNull()) {
        const QRect icon = QStyle::alignedRect(button->layoutDirection(), Qt::AlignCenter,
                                               button->iconSize().boundedTo(button->size()), button->rect());
        return icon.translated(frame.topLeft());
    }
    if (const auto *slider = qobject_cast<const QSlider *>(w)) {
        // The groove and the knob where the style draws them.
        QStyleOptionSlider option;
        // The option is filled by hand because the slider's own initStyleOption is protected.
        option.initFrom(slider);
        option.subControls = QStyle::SC_None;
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.upsideDown = slider->invertedAppearance();
        option.tickPosition = slider->tickPosition();
        const QRect groove =
            slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
        const QRect knob =
            slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        // Uniting the two leaves out the empty margin around the groove, so a neighbour may reach
        // into it.
        return groove.united(knob).translated(frame.topLeft());
    }
    return frame;
}

// How far a line of text may reach down into what stands below it: by its descent (only
// descenders draw there), and into a lower line of text only as far as the space above that
// line's capitals, where neither draws.
int textOverlapAllowed(const QWidget *upper, const QWidget *lower)
{
    const auto *top = qobject_cast<const QLabel *>(upper);
    // Anything but a text label on top gets one pixel, the tolerance for rounding.
    if (!top || top->text().isEmpty())
        return 1;
    int allowed = QFontMetrics(top->font()).descent();
    if (const auto *bottom = qobject_cast<const QLabel *>(lower); bottom && !bottom->text().isEmpty()) {
        const QFontMetrics below(bottom->font());
        // With a descent of 5 above, and an ascent of 15 and capitals 11 high below, the allowance
        // is min(5, 15 - 11) = 4 pixels.
        allowed = std::min(allowed, below.ascent() - below.capHeight());
    }
    return std::max(1, allowed);
}

// True when w is the scrolled content (or a child of the viewport) of a scroll area: it may
// lie partly outside what is shown.
bool isScrolledContent(const QWidget *w)
{
    const QWidget *parent = w->parentWidget();
    if (!parent)
        return false;
    // A scroll area holds its content inside a viewport widget, so the area is the grandparent.
    // Widgets deeper in the content do not match and are still held to their own parent's bounds.
    const auto *area = qobject_cast<const QAbstractScrollArea *>(parent->parentWidget());
    return area && area->viewport() == parent;
}

// Gives the object name, or the class name if there is none, followed by up to 40 characters of
// the text so that unnamed widgets can be told apart.
QString describe(const QWidget *w)
{
    QString name = w->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(w->metaObject()->className());
    if (const auto *label = qobject_cast<const QLabel *>(w); label && !label->text().isEmpty())
        name += QStringLiteral(" \"%1\"").arg(label->text().left(40));
    if (const auto *button = qobject_cast<const QAbstractButton *>(w); button && !button->text().isEmpty())
        name += QStringLiteral(" \"%1\"").arg(button->text().left(40));
    if (const auto *field = qobject_cast<const QLineEdit *>(w); field && !field->text().isEmpty())
        name += QStringLiteral(" \"%1\"").arg(field->text().left(40));
    return name;
}

QString rectText(const QRect &r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// An exemption needs an object name. It silences each text fault of that widget, while bounds and
// overlaps are still reported.
bool mayElide(const QWidget *w, const LayoutCheckOptions &options)
{
    return !w->objectName().isEmpty() && options.mayElide.contains(w->objectName());
}

// What is wrong with the text of a label, or an empty string.
QString labelTextFault(const QLabel *label)
{
    const QString text = label->text();
    if (text.isEmpty())
        return {};
    // The untruncated text comes from the fullText property if that is set, otherwise from the
    // tool tip.
    const QString full = label->property("fullText").toString().isEmpty()
                             ? label->toolTip()
                             : label->property("fullText").toString();
    // An ellipsis counts as a cut only when the full text is known and has none itself, so a
    // caption that is meant to end in one passes.
    if (text.contains(QChar(0x2026)) && !full.isEmpty() && !full.contains(QChar(0x2026)))
        return QStringLiteral("shows \"%1\" for \"%2\"").arg(text, full);
    if (Qt::mightBeRichText(text) && label->textFormat() != Qt::PlainText)
        return {};
    const QRect box =
        label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    const QFontMetrics fm(label->font());
    // Wrapped text is measured against a box of practically unlimited height, so this step looks
    // at width alone; height follows separately.
    if (label->wordWrap()) {
        // A word that cannot be broken runs out of the frame.
        const QRect wrapped = fm.boundingRect(QRect(0, 0, box.width(), 30000), Qt::TextWordWrap, text);
        if (wrapped.width() > box.width() + 1)
            return QStringLiteral("wrapped text needs %1 px of width, has %2")
                .arg(wrapped.width())
                .arg(box.width());
        // The height for a width includes the label's margins, so it is compared with the whole
        // label and not with the inner box.
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height() + 1)
            return QStringLiteral("needs %1 px of height, has %2").arg(needed).arg(label->height());
        return {};
    }
    // Without wrapping, the longest line decides the width and the number of lines the height.
    int widest = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines)
        widest = std::max(widest, fm.horizontalAdvance(line));
    if (widest > box.width() + 1)
        return QStringLiteral("needs %1 px of width, has %2").arg(widest).arg(box.width());
    // Three lines of 15 px need 45, which still passes in a box of 43 because of the 2 px
    // tolerance, but not in one of 42.
    const int high = fm.height() * int(lines.size());
    if (high > box.height() + 2)
        return QStringLiteral("needs %1 px of height, has %2").arg(high).arg(box.height());
    return {};
}

// What is wrong with the text of a push or tool button (its text drawn past its edges), or an
// empty string.
QString buttonTextFault(const QAbstractButton *button)
{
    const QString text = button->text();
    if (text.isEmpty())
        return {};
    const auto *tool = qobject_cast<const QToolButton *>(button);
    // A tool button in this style draws its icon alone, so its text cannot be cut.
    if (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
        return {};
    const QFontMetrics fm(button->font());
    // An ampersand marks the shortcut letter and is not drawn, so it takes no width.
    int needed = fm.horizontalAdvance(QString(text).remove(QLatin1Char('&')));
    // A push button puts its icon beside the text; a tool button does so in one style only, and in
    // the others the icon adds no width here.
    const bool besideIcon =
        !button->icon().isNull() && (!tool || tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon);
    // Text of 50 px with a 16 px icon needs 50 + 16 + 4 = 70.
    if (besideIcon)
        needed += button->iconSize().width() + 4;
    if (needed > button->contentsRect().width())
        return QStringLiteral("text needs %1 px of width, has %2")
            .arg(needed)
            .arg(button->contentsRect().width());
    if (fm.height() > button->contentsRect().height())
        return QStringLiteral("text needs %1 px of height, has %2")
            .arg(fm.height())
            .arg(button->contentsRect().height());
    return {};
}

// Measures the text of a field that is neither empty nor being edited; a placeholder is not
// measured, as it is not part of the text.
QString fieldTextFault(const QLineEdit *field)
{
    if (field->text().isEmpty() || field->hasFocus())
        return {};
    const QFontMetrics fm(field->font());
    const QMargins m = field->textMargins();
    // A field 200 px wide inside, with no text margins, a clear button and a font 15 px high has
    // 200 - 4 - 15 = 181 px left for text.
    const int room = field->contentsRect().width() - m.left() - m.right() - 4 -
                     (field->isClearButtonEnabled() ? fm.height() : 0);
    // In the other echo modes the width is that of one mask character for each character of the
    // text.
    const QString shown =
        field->echoMode() == QLineEdit::Normal ? field->text() : QString(field->text().size(), QChar(0x25CF));
    if (fm.horizontalAdvance(shown) > room)
        return QStringLiteral("text needs %1 px of width, has %2").arg(fm.horizontalAdvance(shown)).arg(room);
    if (fm.height() > field->height())
        return QStringLiteral("text needs %1 px of height, has %2").arg(fm.height()).arg(field->height());
    return {};
}

// Checks the children of one parent, going down into each before comparing the controls at this
// level with each other. Controls under different parents are never compared, which keeps the
// rectangles in one coordinate system.
void walk(QWidget *parent, QWidget *root, const LayoutCheckOptions &options, QStringList *faults)
{
    QList<QWidget *> controls;
    for (QObject *object : parent->children()) {
        auto *w = qobject_cast<QWidget *>(object);
        // A child that is a window of its own, such as a dialog, is not laid out inside this
        // parent. Visibility is judged relative to the root.
        if (!w || w->isWindow() || !w->isVisibleTo(root) || w->width() <= 0 || w->height() <= 0)
            continue;
        if (isControl(w) && !isBackdrop(w)) {
            controls.append(w);
            // One pixel over the edge is tolerated. The drawn part is tested, so a frame may stick
            // out where it shows nothing.
            if (!isScrolledContent(w) && !parent->rect().adjusted(-1, -1, 1, 1).contains(drawnRect(w)))
                faults->append(
                    QStringLiteral("%1 %2 lies outside its parent %3")
                        .arg(widgetPath(w, root), rectText(drawnRect(w)), rectText(parent->rect())));
            QString textFault;
            if (const auto *label = qobject_cast<const QLabel *>(w))
                textFault = labelTextFault(label);
            else if (const auto *field = qobject_cast<const QLineEdit *>(w))
                textFault = fieldTextFault(field);
            else if (const auto *button = qobject_cast<const QAbstractButton *>(w);
                     button && (qobject_cast<const QPushButton *>(w) || qobject_cast<const QToolButton *>(w)))
                textFault = buttonTextFault(button);
            if (!textFault.isEmpty() && !mayElide(w, options))
                faults->append(QStringLiteral("%1 %2 is cut: %3")
                                   .arg(widgetPath(w, root), rectText(w->geometry()), textFault));
        }
        // The skip callback prunes what lies below a widget; the widget itself has already been
        // checked and still takes part in the overlap test.
        if (!options.skip || !options.skip(w))
            walk(w, root, options, faults);
    }
    for (qsizetype i = 0; i < controls.size(); ++i)
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            const QRect a = drawnRect(controls[i]);
            const QRect b = drawnRect(controls[j]);
            const QRect both = a.intersected(b);
            // The control that starts higher counts as the upper one, because the allowance
            // depends on which text reaches down into which.
            const int allowed = a.top() <= b.top() ? textOverlapAllowed(controls[i], controls[j])
                                                   : textOverlapAllowed(controls[j], controls[i]);
            // Labels at (0,0 100x20) and (0,16 100x20) share a strip 4 px high, which passes with
            // an allowance of 4 and is a fault with 3.
            if (both.width() > 1 && both.height() > allowed)
                faults->append(QStringLiteral("%1 %2 overlaps %3 %4")
                                   .arg(widgetPath(controls[i], root), rectText(drawnRect(controls[i])),
                                        describe(controls[j]), rectText(drawnRect(controls[j]))));
        }
}

} // namespace

// Climbs from the widget to the root, which is left out, and skips unnamed widgets in between. A
// button ok with the text OK, in an unnamed box inside footer, gives footer/ok "OK".
QString widgetPath(const QWidget *widget, const QWidget *root)
{
    QStringList parts;
    for (const QWidget *w = widget; w && w != root; w = w->parentWidget()) {
        if (w == widget)
            parts.prepend(describe(w));
        else if (!w->objectName().isEmpty())
            parts.prepend(w->objectName());
    }
    return parts.join(QLatin1Char('/'));
}

// Ranges from 0 for black to 1 for white. Each channel is made linear before weighting, so a grey
// of 128 gives about 0.216, not one half. Alpha is ignored.
double relativeLuminance(const QColor &color)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor c = color.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The order of the colours does not matter. Equal colours give 1, and black against white gives
// 1.05 / 0.05 = 21.
double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ControlContrast drawnContrast(const QImage &picture, const QRect &area)
{
    ControlContrast reading;
    reading.area = area;
    // Trimming 3 px from each side keeps a border from being read as ink. Small areas stay whole,
    // since little would be left of them.
    QRect inner = area.width() > 8 && area.height() > 8 ? area.adjusted(3, 3, -3, -3) : area;
    // An area may reach past the picture; pixels are read only where both exist.
    inner = inner.intersected(picture.rect());
    if (inner.isEmpty())
        return reading;
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    // The colour with the most pixels is taken as the background. On a tie, the one the hash
    // yields first wins.
    QRgb commonest = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            commonest = it.key();
        }
    reading.paper = QColor::fromRgb(commonest);
    // Until enough contrasting pixels are found, the ink equals the paper, and the early return
    // below leaves it so.
    reading.ink = reading.paper;
    // Each colour once with its ratio against the paper, most contrasting first.
    QList<std::pair<double, QRgb>> inks;
    // A colour is added once for each pixel that has it, so a position in the list counts pixels,
    // not shades. Ratios up to 1.05 are taken as background.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrastRatio(QColor::fromRgb(it.key()), reading.paper);
        if (ratio > 1.05)
            for (int i = 0; i < it.value(); ++i)
                inks.append({ratio, it.key()});
    }
    // A handful of pixels at that contrast, not a stray one or two.
    if (inks.size() < 4)
        return reading;
    std::sort(inks.begin(), inks.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    // This is the fourth most contrasting pixel. With 2 pixels at a ratio of 12 and 300 at 4.5,
    // the result is 4.5.
    const auto &at = inks[3];
    reading.ratio = at.first;
    reading.ink = QColor::fromRgb(at.second);
    return reading;
}

namespace {

bool isBar(const QWidget *w)
{
    return w->inherits("zembo::NavigationBar") || w->inherits("zembo::Toolbar") ||
           w->inherits("zembo::SearchBar");
}

// True when w, or a widget it lies in, is drawn faded out (a bar fading away).
bool isFaded(const QWidget *w, const QWidget *root)
{
    // The climb stops before the root, so an effect on the root itself is not considered. A faded
    // widget would be measured in blended colours.
    for (const QWidget *at = w; at && at != root; at = at->parentWidget())
        if (const auto *fade = qobject_cast<const QGraphicsOpacityEffect *>(at->graphicsEffect());
            fade && fade->isEnabled() && fade->opacity() < 0.99)
            return true;
    return false;
}

// True when something else lies over the middle of w in root.
bool isCovered(const QWidget *w, QWidget *root)
{
    // Only the middle point is tested. Finding the widget itself, one of its descendants or one of
    // its ancestors there does not count as covered.
    const QWidget *hit = root->childAt(w->mapTo(root, w->rect().center()));
    return hit && hit != w && !w->isAncestorOf(hit) && !hit->isAncestorOf(w);
}

bool showsSomething(const QWidget *w)
{
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        return !button->text().isEmpty() || !button->icon().isNull();
    return isLabelWithContent(w);
}

} // namespace

QList<ControlContrast> barControlContrasts(QWidget *root)
{
    QList<ControlContrast> readings;
    if (!root || !root->isVisible())
        return readings;
    // The grab is in device pixels while widget geometry is in logical ones, hence the scale.
    const QImage picture = root->grab().toImage();
    const qreal scale = picture.devicePixelRatio();
    for (QWidget *bar : root->findChildren<QWidget *>()) {
        if (!isBar(bar) || !bar->isVisibleTo(root) || isFaded(bar, root))
            continue;
        for (QWidget *w : bar->findChildren<QWidget *>()) {
            // Disabled controls are left out, so their dimmed colours do not enter the readings.
            if (!w->isVisibleTo(root) || !w->isEnabled() || w->width() <= 0 || w->height() <= 0)
                continue;
            if (!(qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w)) || !showsSomething(w))
                continue;
            // A bar inside a bar (a search bar in a table under a navigation bar does not count
            // twice: only the nearest bar reads its controls).
            const QWidget *nearest = w->parentWidget();
            while (nearest && !isBar(nearest))
                nearest = nearest->parentWidget();
            // Fading is tested again here because a control, or a container between it and the
            // bar, can fade on its own.
            if (nearest != bar || isFaded(w, root) || isCovered(w, root))
                continue;
            const QPoint at = w->mapTo(root, QPoint(0, 0));
            // At a scale of 2, a 30x20 control at (10,5) is read from (20,10 60x40) in the
            // picture.
            const QRect area(QPointF(at.x() * scale, at.y() * scale).toPoint(),
                             QSizeF(w->width() * scale, w->height() * scale).toSize());
            ControlContrast reading = drawnContrast(picture, area);
            reading.control = widgetPath(w, root);
            readings << reading;
        }
    }
    return readings;
}

// An empty list also comes back for a null or hidden root, so a caller must make sure the root is
// shown before taking it as a pass.
QStringList layoutFaults(QWidget *root, const LayoutCheckOptions &options)
{
    QStringList faults;
    if (root && root->isVisible())
        walk(root, root, options, &faults);
    return faults;
}

} // namespace zembo::test
