#pragma once

#include <QAbstractButton>

namespace zembo {

// An on/off switch (51 x 31): a tap or click toggles it, toggled(bool) reports it.
class Switch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit Switch(QWidget *parent = nullptr);

    bool isOn() const { return isChecked(); }
    void setOn(bool on) { setChecked(on); }
    QSize sizeHint() const override { return {51, 31}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace zembo
