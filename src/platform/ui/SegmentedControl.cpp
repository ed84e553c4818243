/*
 * Builds a row of checkable tool buttons in an exclusive button group, which holds the selection.
 * New titles or colours go through rebuild(), which throws the buttons away, makes new ones and
 * checks the same index again. Because of that, a pointer from segmentWidget() is good only until
 * the next such change.
 */
#include "platform/ui/SegmentedControl.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace zembo {

SegmentedControl::SegmentedControl(const QStringList &titles, QWidget *parent)
    : QWidget(parent), m_group(new QButtonGroup(this)), m_layout(new QHBoxLayout(this)), m_tint(0, 122, 255)
{
    setObjectName(QStringLiteral("SegmentedControl"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_group->setExclusive(true);
    // idClicked comes from clicks and not from setChecked(), so neither rebuild() nor
    // setSelectedSegmentIndex() makes the control report.
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedControl::valueChanged);
    setTitles(titles);
}

void SegmentedControl::setTitles(const QStringList &titles)
{
    m_titles = titles;
    rebuild();
}

void SegmentedControl::setTintColor(const QColor &color)
{
    m_tint = color;
    rebuild();
}

void SegmentedControl::setBackdropColor(const std::optional<QColor> &color)
{
    m_backdrop = color;
    rebuild();
}

QWidget *SegmentedControl::segmentWidget(int index) const
{
    return m_group->button(index);
}

void SegmentedControl::rebuild()
{
    // Read before the buttons go, because the selection lives in the checked button alone.
    const int selected = selectedSegmentIndex();
    for (QAbstractButton *b : m_group->buttons()) {
        m_group->removeButton(b);
        // Deleting a button also takes it out of the layout, so the new ones start from an empty
        // row.
        delete b;
    }
    const QString tint = m_tint.name();
    // The unselected segments show the bar through (the tint on it), the selected one its
    // title in the bar's colour on the tint.
    const QString ground = m_backdrop ? QStringLiteral("transparent") : QStringLiteral("white");
    const QString knockout = m_backdrop ? m_backdrop->name() : QStringLiteral("white");
    for (int i = 0; i < m_titles.size(); ++i) {
        auto *b = new QToolButton(this);
        b->setText(m_titles[i]);
        b->setCheckable(true);
        b->setMinimumHeight(30);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setFocusPolicy(Qt::NoFocus);
        // The outer corners alone are rounded, so that the buttons join into one frame; a single
        // segment is both first and last and gets both ends.
        const QString radius =
            i == 0 ? QStringLiteral("border-top-left-radius: 5px; border-bottom-left-radius: 5px;")
                   : QString();
        const QString radiusEnd =
            i == m_titles.size() - 1
                ? QStringLiteral("border-top-right-radius: 5px; border-bottom-right-radius: 5px;")
                : QString();
        b->setStyleSheet(
            QStringLiteral(
                "QToolButton { color: %1; background: %4; border: 1px solid %1; padding: 4px 10px; %2 %3 }"
                " QToolButton:checked { color: %5; background: %1; }")
                .arg(tint, radius, radiusEnd, ground, knockout));
        // The id is the segment's index, which is what lets checkedId() and button() speak in
        // indexes; with nothing checked the id is -1.
        m_group->addButton(b, i);
        m_layout->addWidget(b);
    }
    // The selection is kept by position, not by title. If the index is past the new end, no
    // segment is selected.
    if (selected >= 0 && selected < m_titles.size())
        m_group->button(selected)->setChecked(true);
}

int SegmentedControl::selectedSegmentIndex() const
{
    return m_group->checkedId();
}

void SegmentedControl::setSelectedSegmentIndex(int index)
{
    if (index == selectedSegmentIndex())
        return;
    if (QAbstractButton *b = m_group->button(index)) {
        b->setChecked(true);
    } else if (QAbstractButton *checked = m_group->checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so the rule is lifted
        // for a moment. An index without a button, such as -1, thus clears the selection.
        m_group->setExclusive(false);
        checked->setChecked(false);
        m_group->setExclusive(true);
    }
}

} // namespace zembo
