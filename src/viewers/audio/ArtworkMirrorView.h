#pragma once

#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

namespace zembo {

// The audio player's artwork: a square picture (fitted, aspect kept) with its mirror image
// hanging under it, flipped upside down, half a point right and down of the square's end.
// The widget is as wide as the square and twice as tall (plus the half point).
class ArtworkMirrorView : public QWidget
{
    Q_OBJECT
public:
    explicit ArtworkMirrorView(QWidget *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    // Places the square of side `side` with its top left corner at origin.
    void setSquare(QPoint origin, int side);
    // The square the picture is shown in, in the parent's coordinates.
    QRect artworkFrame() const { return QRect(pos(), QSize(m_side, m_side)); }

    // A new picture pushes in over half a second from one side.
    enum Side { FromLeft, FromRight };
    void slideIn(Side side);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF fittedRect() const;

    QImage m_image;
    int m_side = 0;
    QVariantAnimation *m_slide;
};

} // namespace zembo
