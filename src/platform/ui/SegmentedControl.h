#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QHBoxLayout;

namespace zembo {

// A row of joined buttons of which one is selected (or none: -1). The frame and the titles
// take the tint colour; the selected segment is filled with it and shows its title in the
// colour behind the control, the others show what is behind the control (white when it
// stands on no coloured bar).
class SegmentedControl : public QWidget
{
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList &titles = {}, QWidget *parent = nullptr);

    QStringList titles() const { return m_titles; }
    void setTitles(const QStringList &titles);
    int numberOfSegments() const { return int(m_titles.size()); }
    int selectedSegmentIndex() const;
    void setSelectedSegmentIndex(int index);
    QColor tintColor() const { return m_tint; }
    void setTintColor(const QColor &color);
    // The colour of the bar the control stands on; none: a plain white ground.
    std::optional<QColor> backdropColor() const { return m_backdrop; }
    void setBackdropColor(const std::optional<QColor> &color);
    QWidget *segmentWidget(int index) const;

signals:
    // The user changed the selection (setSelectedSegmentIndex() does not report).
    void valueChanged(int index);

private:
    void rebuild();

    QStringList m_titles;
    QButtonGroup *m_group;
    QHBoxLayout *m_layout;
    QColor m_tint;
    std::optional<QColor> m_backdrop;
};

} // namespace zembo
