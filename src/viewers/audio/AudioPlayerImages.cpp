/*
 * Supplies the player's pictures by resource name. imageNamed looks in a cache and on a miss calls
 * makeImage, which strips the name's ending and either draws the picture with QPainter or loads it
 * from the built-in resources. Most drawings start from canvas, which lets them work in points on
 * a bitmap of double density.
 */
#include "AudioPlayerImages.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

namespace zembo {

namespace {

// A picture rendered from the icon theme when the program was built (":/audioplayer/"), at
// twice its size in points.
QImage renderedPicture(const QString &base)
{
    // A name without a resource gives a null image, which is returned as it is.
    QImage img(QStringLiteral(":/audioplayer/%1.png").arg(base), "png");
    if (!img.isNull())
        img.setDevicePixelRatio(2);
    return img;
}

// Sizes are in points: canvas(24, 24) has 48 by 48 pixels. The fill is needed because a new QImage
// holds undefined pixels.
QImage canvas(int w, int h)
{
    QImage img(w * 2, h * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(Qt::transparent);
    return img;
}

QImage barBackground()
{
    QImage img = canvas(320, AudioPlayerImages::barHeight);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, AudioPlayerImages::barHeight);
    g.setColorAt(0, QColor(60, 60, 60, 230));
    g.setColorAt(1, QColor(10, 10, 10, 240));
    p.fillRect(QRectF(0, 0, 320, AudioPlayerImages::barHeight), g);
    p.setPen(QColor(90, 90, 90));
    p.drawLine(QPointF(0, 0.5), QPointF(320, 0.5));
    return img;
}

QImage tableBackground()
{
    QImage img = canvas(320, 480);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 480);
    g.setColorAt(0, QColor(40, 40, 40));
    g.setColorAt(1, QColor(0, 0, 0));
    p.fillRect(QRectF(0, 0, 320, 480), g);
    return img;
}

// A rounded square: the list-side toggle button shows the artwork through it.
QImage artworkMask()
{
    // Only the opacity of this shape matters to the caller, which stretches it to the button's
    // size, so the corner radius scales along.
    QImage img = canvas(30, 30);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(0, 0, 30, 30), 5, 5);
    return img;
}

// The seek bar's thumb: a white disc with a soft rim, as the transport pictures.
QImage scrubberKnob()
{
    // The 15 point disc leaves 4.5 points on each side. SeekBarStyle takes the full 24 as the
    // handle's width.
    QImage img = canvas(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 90), 1));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(4.5, 4.5, 15, 15));
    return img;
}

// A grey square with a note, for songs without a cover.
QImage noArtwork()
{
    // Made without canvas, so here one unit is one pixel; the gradient covers the whole image, so
    // no clearing is needed.
    QImage img(320, 320, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 320);
    g.setColorAt(0, QColor(70, 70, 70));
    g.setColorAt(1, QColor(30, 30, 30));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 120, 120));
    p.drawEllipse(QPointF(130, 220), 34, 26);
    p.drawRect(QRectF(154, 90, 10, 130));
    QPainterPath flag;
    flag.moveTo(164, 90);
    flag.cubicTo(200, 110, 215, 130, 205, 170);
    flag.cubicTo(200, 145, 185, 130, 164, 125);
    flag.closeSubpath();
    p.drawPath(flag);
    return img;
}

QImage makeImage(const QString &name)
{
    QString base = name;
    // Both parts of the ending are optional: "AudioPlayerPlay_7.png" and "AudioPlayerPlay.png"
    // both become "AudioPlayerPlay".
    base.remove(QRegularExpression(QStringLiteral("(_7)?(\\.png)?$")));
    if (base == u"AudioPlayerBarBgnd")
        return barBackground();
    if (base == u"AudioPlayerTableBackground")
        return tableBackground();
    if (base == u"AudioPlayerArtworkMask")
        return artworkMask();
    if (base == u"AudioPlayerNoArtwork")
        return noArtwork();
    if (base == u"AudioPlayerScrubberKnob")
        return scrubberKnob();
    // A name with a slash or colon gives a null image, so lookups stay directly inside the
    // resource folder.
    if (base.contains(u'/') || base.contains(u':'))
        return {};
    return renderedPicture(base);
}

} // namespace

// The key is the name as given, so the "_7" and plain spellings hold separate entries. Null
// results are kept too, so a missing picture is not looked up again.
QImage AudioPlayerImages::imageNamed(const QString &name)
{
    static QHash<QString, QImage> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.insert(name, makeImage(name));
    return *it;
}

} // namespace zembo
