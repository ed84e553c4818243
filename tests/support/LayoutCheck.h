#pragma once

#include <QString>
#include <QStringList>

#include <functional>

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

// A short path of object names (or class names) from root to widget, for fault lines.
QString widgetPath(const QWidget *widget, const QWidget *root = nullptr);

} // namespace zembo::test
