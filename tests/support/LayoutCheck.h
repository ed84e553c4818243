#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QImage;
class QWidget;

namespace zembo::test {

// What the layout check may let pass on one screen.
struct LayoutCheckOptions
{
    // Labels (by object name) whose text the screen may shorten with an ellipsis or clip,
    // such as file names in listing rows.
    QStringList mayElide;
    // Widgets the check does not look into (their own geometry is still checked).
    std::function<bool(const QWidget *)> skip;
};

// Walks the shown widget tree under root and answers one line per fault found:
//  - two visible sibling controls (labels with content, buttons, fields, switches, segmented
//    controls, sliders) whose drawn parts overlap (a label's text or picture where its
//    alignment puts it, an icon-only button's icon, the frame of other controls);
//  - a visible control whose drawn part does not lie inside its parent;
//  - a label whose text does not fit its frame (one line too wide, wrapped text too tall) or
//    that shows an ellipsis its full text (tool tip) does not have, unless options allow it.
// Widgets that are hidden, empty or scrolled content of a scroll area are not checked, nor
// a picture label covering its whole parent (a backdrop).
QStringList layoutFaults(QWidget *root, const LayoutCheckOptions &options = {});

// Luminance of a colour as the contrast guidelines for the web define it (sRGB made linear,
// weighted 0.2126, 0.7152, 0.0722), and the contrast ratio of two colours, from 1 to 21.
double relativeLuminance(const QColor &color);
double contrastRatio(const QColor &a, const QColor &b);

// How one control stands out: the colour of what is behind it (the commonest colour of its
// area), the colour of what it draws there (text or picture) and the ratio between the two.
struct ControlContrast
{
    QString control;
    QRect area;
    QColor paper;
    QColor ink;
    double ratio = 1;
};

// Reads the contrast of what is drawn in area (a few pixels in from its edges, so that rounded
// corners and frames do not count) of picture: the pixels that differ from the commonest
// colour are the ink, and the ratio is that of the few most contrasting ink pixels (so that
// one stray pixel does not decide). Nothing drawn gives the ratio 1.
ControlContrast drawnContrast(const QImage &picture, const QRect &area);

// The contrast of every control the bars under root show (navigation bars, toolbars and
// search bars): each enabled button, segment and label with text or a picture that is not
// faded out or covered, read from one picture of root.
QList<ControlContrast> barControlContrasts(QWidget *root);

// A short path of object names (or class names) from root to widget, for fault lines.
QString widgetPath(const QWidget *widget, const QWidget *root = nullptr);

} // namespace zembo::test
