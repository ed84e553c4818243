#pragma once

#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;

namespace zembo {

// A row of joined buttons of which one is selected (or none: -1).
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
};

} // namespace zembo
