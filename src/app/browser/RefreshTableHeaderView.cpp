/*
 * Shows a text and an arrow on a white strip. The header owns the angle, which the small arrow
 * widget reads through a pointer whenever it paints, so setAngle() both changes the angle and asks
 * for a repaint. A new text or size ends in layoutSubviews(), which refits the font and puts the
 * arrow beside the label. Text and rotation are independent: setStatus() does not turn the arrow.
 */
#include "app/browser/RefreshTableHeaderView.h"

#include "app/browser/BrowserImages.h"
#include "platform/foundation/StringTable.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace zembo {

namespace {

constexpr int kFontSize = 17;
constexpr int kMinimumFontSize = 8;

// Draws the arrow picture turned about its centre.
class ArrowView : public QWidget
{
public:
    ArrowView(const QImage &image, const qreal *angle, QWidget *parent)
        : QWidget(parent), m_image(image), m_angle(angle)
    {
        setObjectName(QStringLiteral("tableHeaderArrow"));
        resize(m_image.deviceIndependentSize().toSize());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The origin moves to the centre of the widget first, so that the rotation turns about it;
        // the picture is then drawn from minus half its size.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(*m_angle);
        const QSizeF s = m_image.deviceIndependentSize();
        p.drawImage(QRectF(QPointF(-s.width() / 2, -s.height() / 2), s), m_image);
    }

private:
    QImage m_image;
    const qreal *m_angle;
};

} // namespace

RefreshTableHeaderView::RefreshTableHeaderView(const QRect &frame, QWidget *parent)
    : QWidget(parent), m_label(new QLabel(this)),
      m_arrowImage(BrowserImages::imageNamed(QStringLiteral("ReloadArrow_7")))
{
    setObjectName(QStringLiteral("RefreshTableHeaderView"));
    setGeometry(frame);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    m_label->setObjectName(QStringLiteral("tableHeaderLabel"));
    m_label->setText(localizedString("Pull down to refresh..."));
    m_label->setStyleSheet(QStringLiteral("color: rgb(170, 170, 170); background: transparent;"));
    m_label->setAlignment(Qt::AlignCenter);
    QFont f(QStringLiteral("Helvetica Neue"));
    f.setPixelSize(kFontSize);
    m_label->setFont(f);

    m_arrow = new ArrowView(m_arrowImage, &m_angle, this);
    // A hidden widget gets its resize event only when it is shown, and the layout needs m_arrow,
    // so the first layout is made here, at the end.
    layoutSubviews();
}

void RefreshTableHeaderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void RefreshTableHeaderView::layoutSubviews()
{
    const int w = width();
    const int arrowWidth = m_arrow->width();
    // Room is kept on both sides so that the text stays centred, though the arrow stands only on
    // the left. With a width of 320 and an arrow of 20, 100 is reserved and 220 is left; a label
    // that fills it starts at 50 and the arrow at 15.
    const int reserved = 2 * (arrowWidth + 30);
    // The label shrinks its font to fit its width (from the standard size down to a small
    // one) rather than cut its text.
    const int room = std::max(0, w - reserved);
    QFont font = m_label->font();
    for (int size = kFontSize; size >= kMinimumFontSize; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(m_label->text()) + 2 <= room)
            break;
    }
    m_label->setFont(font);
    const int fitted = m_label->sizeHint().width();
    const int lw = std::max(0, std::min(fitted, room));
    const int x = (w - lw) / 2;
    m_label->setGeometry(x, 0, lw, kHeight);
    m_arrow->setGeometry(x - (arrowWidth + 15), 0, arrowWidth, m_arrow->height());
}

void RefreshTableHeaderView::setStatus(int status)
{
    switch (status) {
    case ReleaseToRefresh:
        m_label->setText(localizedString("Release to refresh..."));
        break;
    case PullToRefresh:
        m_label->setText(localizedString("Pull down to refresh..."));
        break;
    case Loading:
        m_label->setText(localizedString("Loading..."));
        break;
    default:
        return;
    }
    layoutSubviews();
}

void RefreshTableHeaderView::rotateArrowAnimated(bool animated)
{
    if (m_animation) {
        // Stopping an animation before its end emits no finished signal, so the arrow is put at
        // the old target by hand; the next turn then starts from exactly 0 or 180.
        m_animation->stop();
        setAngle(m_targetAngle);
    }
    m_rotated = !m_rotated;
    const qreal from = m_angle;
    m_targetAngle = m_rotated ? 180 : 0;
    if (!animated) {
        setAngle(m_targetAngle);
        return;
    }
    auto *a = new QVariantAnimation(this);
    a->setObjectName(QStringLiteral("arrowDirection"));
    a->setDuration(250);
    a->setStartValue(from);
    // Adding 180 to the start keeps both turns in the same direction: 0 to 180, then 180 to 360,
    // which fmod brings back to 0.
    a->setEndValue(from + 180);
    connect(a, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setAngle(std::fmod(v.toReal(), 360.0)); });
    connect(a, &QVariantAnimation::finished, this, [this] { setAngle(m_targetAngle); });
    m_animation = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void RefreshTableHeaderView::setAngle(qreal angle)
{
    m_angle = angle;
    m_arrow->update();
}

// Switching it off only brings the arrow back; the text stays "Loading..." until setStatus() is
// called.
void RefreshTableHeaderView::toggleActivityView(bool on)
{
    m_arrow->setVisible(!on);
    if (on)
        setStatus(Loading);
}

} // namespace zembo
