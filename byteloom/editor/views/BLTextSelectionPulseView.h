#pragma once

#include <QImage>
#include <QWidget>

namespace byteloom {

// The view that swells over the selected lines during a selection pulse and then fades.
// It shows its image, or only its background colour when it has none.
class BLTextSelectionPulseView : public QWidget
{
    Q_OBJECT
public:
    explicit BLTextSelectionPulseView(QWidget *parent);

    void setImage(const QImage &image);
    const QImage &image() const { return m_image; }
    double pulseAlpha() const { return m_alpha; }
    void setPulseAlpha(double alpha);
    static QColor pulseColor() { return QColor(66, 107, 242); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_image;
    double m_alpha = 1;
};

} // namespace byteloom
