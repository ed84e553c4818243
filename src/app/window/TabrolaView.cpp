/*
 * Shows the tabs as a row of pictures turned in perspective, each with a mirror image below,
 * rendered in software into a frame kept by the view. The fractional position m_offset ties
 * everything together: drags, flings and keys change it, while the drawing, the labels and the
 * close button are placed from it. Pictures are asked of the delegate when first needed and held
 * in m_cache as prepared records. A touch runs from press through moves to release, which is
 * either a tap or the start of a timed run that endAnimation settles on a whole picture.
 */
#include "app/window/TabrolaView.h"

#include "app/browser/BrowserImages.h"
#include "app/window/ColumnMapping.h"
#include "app/window/TabrolaViewDelegate.h"
#include "platform/ui/Idiom.h"

#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <thread>

namespace zembo {

namespace {

double steadySeconds()
{
    // Started at the first call and running on from there, so only differences between two
    // readings mean anything.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

// The threads a frame is drawn on: a few, not every core (thumbnails and stores have work too).
int frameThreads()
{
    // hardware_concurrency may return 0 when the number is not known; the clamp then gives one
    // thread.
    static const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
    return threads;
}

} // namespace

TabrolaView::TabrolaView(QWidget *parent)
    : QWidget(parent), m_timer(new QTimer(this)), m_textureSize(Idiom::isPad() ? 1024 : 512),
      m_closeButton(new QToolButton(this)), m_title(new QLabel(this)), m_subtitle(new QLabel(this)),
      m_clock(steadySeconds)
{
    setObjectName(QStringLiteral("TabrolaView"));
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not erase the background before a paint. This holds because drawFrame fills the
    // whole frame with black first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_timer->setInterval(kFrameMs);
    connect(m_timer, &QTimer::timeout, this, &TabrolaView::driveAnimation);

    const QImage close = BrowserImages::imageNamed(QStringLiteral("TabCloseButton_7.png"));
    m_closeButton->setObjectName(QStringLiteral("TabCloseButton"));
    m_closeButton->setIcon(QPixmap::fromImage(close));
    // Without the image the button still gets a size that can be hit.
    const QSize buttonSize = close.isNull() ? QSize(30, 30) : close.deviceIndependentSize().toSize();
    m_closeButton->setIconSize(buttonSize);
    m_closeButton->setFixedSize(buttonSize);
    m_closeButton->setAutoRaise(true);
    m_closeButton->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    m_closeButton->hide();
    connect(m_closeButton, &QToolButton::clicked, this, [this] {
        if (m_delegate)
            m_delegate->deleteBrowserAction();
    });

    QFont titleFont = font();
    titleFont.setPixelSize(14);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    // Plain text keeps a name that contains markup from being shown as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_title->setObjectName(QStringLiteral("tabrolaTitle"));
    QFont subtitleFont = font();
    subtitleFont.setPixelSize(12);
    m_subtitle->setFont(subtitleFont);
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setStyleSheet(QStringLiteral("color: lightgray; background: transparent;"));
    m_subtitle->setObjectName(QStringLiteral("tabrolaSubtitle"));
}

TabrolaView::~TabrolaView() = default;

// The chain of the picture's matrices (projection scaled by width / height, translation,
// scale, the perspective whose w is 1 - f x) followed by the viewport, as one plane
// projective map of the picture's square (-1..1, y up) to the widget (y down).
QTransform TabrolaView::tileTransform(double d, bool portrait, const QSizeF &viewport)
{
    const double W = viewport.width();
    const double H = viewport.height();
    // The turn grows with the distance d from the middle and stops at one picture away. As f stays
    // within 0.4, w = 1 - f x lies between 0.6 and 1.4 over the square and never reaches zero.
    const double f = std::clamp(d * 0.4, -0.4, 0.4);
    // Up to one picture away both terms grow, beyond it only the first: the centre of the picture
    // at d = 1 lies at 0.5 in clip space, three quarters across the widget, and the one at d = 2
    // at 0.6, four fifths across.
    const double translation = d * 0.1 + f;
    // At d = 0 a full-width picture covers the middle half of the widget's width, or three
    // quarters of it in portrait; at d = 1 the factor falls from 0.5 to 0.3.
    const double s = (portrait ? 0.75 : 0.5) * (1 - std::abs(f));
    const double a = s * (1 - std::abs(f)); // x scale before the perspective divide
    // Clip space: x = a x + t (1 - f x), y = (W / H) s y, w = 1 - f x.
    return QTransform(W / 2 * (a - translation * f - f), -H / 2 * f, -f, //
                      0, -W / 2 * s, 0,                                  //
                      W / 2 * (translation + 1), H / 2, 1);
}

QTransform TabrolaView::mirrorTransform(double d, bool portrait, float transposeFactor,
                                        const QSizeF &viewport)
{
    // The matrix below turns y into t - y. With a transposeFactor of 0.75 the picture's bottom
    // edge at -0.75 maps to -1.5 + 0.75 = -0.75, so the mirror touches the picture. In portrait
    // the fold is at -1, the bottom of the square, which leaves a gap under a picture lower than
    // the square.
    const double t = portrait ? -2.0 : -2.0 * transposeFactor;
    return QTransform(1, 0, 0, -1, 0, t) * tileTransform(d, portrait, viewport);
}

bool TabrolaView::isPortrait() const
{
    // A value set in m_portrait wins over the widget's own shape.
    return m_portrait.value_or(height() > width());
}

int TabrolaView::count() const
{
    return m_delegate ? std::max(0, m_delegate->tabrolaNumberImages(const_cast<TabrolaView *>(this))) : 0;
}

double TabrolaView::clampOffset(double value) const
{
    const int n = count();
    // Leaving early on an empty row also keeps std::clamp from getting an upper bound of -1, below
    // its lower one.
    if (n <= 0 || !std::isfinite(value))
        return 0;
    return std::clamp(value, 0.0, double(n - 1));
}

void TabrolaView::setIndex(int index)
{
    // An index outside the row leaves the position alone. The Right key relies on this with no
    // pictures, when it passes -1.
    if (index >= 0 && index < count())
        m_offset = index;
    update();
    updateButtonOrigin();
}

int TabrolaView::currentIndex() const
{
    // The small addition lets a position just short of a whole number count as reached: 1.995
    // gives 2, while 1.6 still gives 1.
    return int(std::floor(m_offset + 0.01));
}

void TabrolaView::clearCacheObjectAtIndex(int index)
{
    m_cache.removeObjectForKey(index);
    update();
}

void TabrolaView::clearCache()
{
    // The keys are collected first, since the removals change the cache being walked.
    const QList<int> keys = m_cache.keys();
    for (int key : keys)
        m_cache.removeObjectForKey(key);
    update();
}

TabrolaRecord &TabrolaView::tileAtIndex(int index)
{
    // The caller gets a reference and no share in the ownership, so it must not use the record
    // once its cache entry is gone.
    if (const std::shared_ptr<TabrolaRecord> held = m_cache.objectForKey(index))
        return *held;
    // Taking a snapshot may lay out widgets, this one among them: no new picture is asked
    // for meanwhile.
    m_fetching = true;
    const QImage picture = m_delegate ? m_delegate->tabrolaCover(this, index) : QImage();
    m_fetching = false;
    // A null picture also becomes a record, fully transparent, and is cached like the others.
    auto record = std::make_shared<TabrolaRecord>(TabrolaRecord::fromImage(picture, m_textureSize));
    m_cache.setObjectForKey(record, index);
    return *record;
}

// ---------------------------------------------------------------- drawing

void TabrolaView::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (m_frame.size() != pixels)
        m_frame = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // Set at each paint because grabFrame uses the same buffer with a ratio of 1, and drawFrame
    // takes its scale from the frame.
    m_frame.setDevicePixelRatio(ratio);
    drawFrame(m_frame);
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_frame);
}

QImage TabrolaView::grabFrame()
{
    // Drawn into the view's own frame buffer (a caller keeping the image keeps its own copy
    // once the next frame is drawn).
    if (m_frame.size() != size())
        m_frame = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    m_frame.setDevicePixelRatio(1);
    drawFrame(m_frame);
    return m_frame;
}

void TabrolaView::drawFrame(QImage &frame)
{
    frame.fill(Qt::black);
    const int n = count();
    if (n == 0)
        return;
    // The nearest picture counts as the middle one: at 1.6 it is 2.
    const int m = int(std::floor(m_offset + 0.5));
    // The neighbours first, the middle picture last, on top; each picture before its mirror.
    struct Draw
    {
        // The map leads from pixels of the record's prepared columns to pixels of the frame, and
        // source is the picture's part in those same prepared pixels.
        TabrolaRecord *record;
        bool mirror;
        QTransform map;
        QRectF source;
    };
    std::vector<Draw> draws;
    auto add = [&](int index) {
        TabrolaRecord &record = tileAtIndex(index);
        const double d = index - m_offset;
        const double side = record.texture.width();
        // The texture's pixels onto the unit square, its top row at y = 1.
        const QTransform square(2 / side, 0, 0, -2 / side, -1, 1);
        const QSizeF viewport = size();
        const qreal ratio = frame.devicePixelRatio();
        const QTransform toPixels = QTransform::fromScale(ratio, ratio);
        // Only the picture's part of the square is drawn: the rest is transparent.
        const double w = side * record.widthFactor;
        const double h = side * record.transposeFactor;
        const QRectF picture((side - w) / 2, (side - h) / 2, w, h);
        // The texture is read at about the size the middle picture covers (not larger: the
        // pictures beside it are smaller still).
        record.prepareColumns(int(std::ceil(scaleFactor() * width() * ratio)));
        // With a 1024 texture prepared at 512, k is 0.5: fromPrepared takes column 100 back to
        // 200, so the rest of the chain can count in texture pixels.
        const double k = record.columnsSide / side;
        const QTransform fromPrepared = QTransform::fromScale(1 / k, 1 / k);
        const QRectF prepared(picture.topLeft() * k, picture.size() * k);
        draws.push_back({&record, false,
                         fromPrepared * square * tileTransform(d, isPortrait(), viewport) * toPixels,
                         prepared});
        // The mirror, per picture: its own transposeFactor.
        draws.push_back({&record, true,
                         fromPrepared * square *
                             mirrorTransform(d, isPortrait(), record.transposeFactor, viewport) * toPixels,
                         prepared});
    };
    // Each side goes from the farthest picture inwards, so nearer ones overlap farther ones. In a
    // long row with m = 5 the order is 2, 3, 4, then 8, 7, 6, 5.
    for (int i = std::max(m - 3, 0); i <= m - 1; ++i)
        add(i);
    for (int i = std::min(m + 3, n - 1); i >= m && i >= 0; --i)
        add(i);

    // What the opaque pictures drawn later hide of each drawing is skipped.
    std::vector<std::vector<ColumnSpan>> hidden(draws.size());
    // One entry for each pixel column of the frame.
    std::vector<ColumnSpan> covered(std::size_t(frame.width()));
    for (std::size_t i = draws.size(); i-- > 0;) {
        // Walking from the topmost drawing down, each takes what is covered so far before its own
        // rows are added; the other way round a picture would hide itself. Mirrors are half
        // transparent and so cover nothing.
        hidden[i] = covered;
        const Draw &draw = draws[i];
        if (!draw.mirror && draw.record->opaque)
            addCoveredRows(covered, frame.size(), draw.record->columns, draw.source, draw.map);
    }
    // A picture turned about a vertical axis maps columns to columns: drawn a column at a
    // time, every picture on a few threads at once, each drawing its own stripe of the frame.
    std::vector<ColumnDraw> columnDraws;
    columnDraws.reserve(draws.size());
    // The entries point into hidden and the records, so hidden must keep its size until the
    // drawing is done.
    for (std::size_t i = 0; i < draws.size(); ++i)
        columnDraws.push_back(
            {&draws[i].record->columns, draws[i].source, draws[i].map, &hidden[i], draws[i].mirror});
    // On false the loop below takes the drawings singly, in the same order, so the middle picture
    // still ends on top.
    if (drawAllColumnMapped(frame, columnDraws, frameThreads()))
        return;
    for (std::size_t i = 0; i < draws.size(); ++i) {
        const Draw &draw = draws[i];
        const TabrolaRecord &record = *draw.record;
        // Any other map goes through the painter's perspective drawing.
        if (drawColumnMapped(frame, record.columns, draw.source, draw.map, &hidden[i], draw.mirror))
            continue;
        // The painter reads the full texture instead of the prepared columns, so the source goes
        // back to texture pixels.
        const double k = record.columnsSide / double(record.texture.width());
        const QRectF picture(draw.source.topLeft() / k, draw.source.size() / k);
        const qreal ratio = frame.devicePixelRatio();
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        // The first scale turns texture pixels into the prepared pixels draw.map expects. The last
        // one undoes the frame's device pixel ratio, which the painter applies by itself.
        painter.setTransform(QTransform::fromScale(k, k) * draw.map *
                             QTransform::fromScale(1 / ratio, 1 / ratio));
        painter.drawImage(picture, draw.mirror ? record.dimmed : record.texture, picture);
    }
}

void TabrolaView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Placing the button needs the current picture, which may have to be fetched; a resize while
    // hidden does not cause that.
    if (isVisible())
        updateButtonOrigin();
    m_closeButton->setVisible(count() >= 2 && !m_touching && !isAnimating());
}

// ---------------------------------------------------------------- labels and close button

void TabrolaView::updateLabelsForIndex(int index)
{
    const int w = width();
    m_title->setGeometry(5, 15, w - 10, 15);
    m_subtitle->setGeometry(5, 30, w - 10, 15);
    const QString title = m_delegate ? m_delegate->tabrolaTitle(this, index) : QString();
    const QString subtitle = m_delegate ? m_delegate->tabrolaSubtitle(this, index) : QString();
    m_title->setText(title);
    // Cut in the middle, so both ends of a long location stay readable. The width is kept from
    // going negative in a very narrow view.
    m_subtitle->setText(m_subtitle->fontMetrics().elidedText(subtitle, Qt::ElideMiddle, std::max(0, w - 10)));
}

void TabrolaView::updateButtonOrigin()
{
    // Reached through resizeEvent when the delegate's snapshot lays out this view; tileAtIndex
    // would then start a second fetch inside the first.
    if (m_fetching)
        return;
    if (count() == 0) {
        m_closeButton->hide();
        return;
    }
    // The top-left corner of the middle picture's drawn image.
    const TabrolaRecord &record = tileAtIndex(std::clamp(currentIndex(), 0, count() - 1));
    // Worked out for a picture at rest, d = 0. In a 1000 by 600 view with factors 1 and 0.75 the
    // corner is at x = 500 - 250 = 250 and y = 300 - 187.5 = 112.5; a 30 pixel button centred
    // there is moved to 235, 97.
    const QPointF corner =
        tileTransform(0, isPortrait(), size()).map(QPointF(-record.widthFactor, record.transposeFactor));
    m_closeButton->move(int(corner.x() - m_closeButton->width() / 2.0),
                        int(corner.y() - m_closeButton->height() / 2.0));
    m_closeButton->raise();
    updateLabelsForIndex(currentIndex());
}

void TabrolaView::showCloseButton(bool show, bool animated)
{
    // With a single picture the button stays hidden whatever is asked, so the last tab cannot be
    // closed from here.
    const bool visible = show && count() >= 2;
    if (!animated || visible == m_closeButton->isVisible()) {
        m_closeButton->setVisible(visible);
        return;
    }
    // Hiding takes effect at once even when animated; only the appearance is faded.
    m_closeButton->setVisible(visible);
    if (visible) {
        auto *fade = new QGraphicsOpacityEffect(m_closeButton);
        m_closeButton->setGraphicsEffect(fade);
        auto *a = new QPropertyAnimation(fade, "opacity", m_closeButton);
        a->setDuration(500);
        a->setStartValue(0.0);
        a->setEndValue(1.0);
        // Setting no effect also deletes the finished one, which the button owns, and the button
        // is painted directly again.
        connect(a, &QPropertyAnimation::finished, m_closeButton,
                [this] { m_closeButton->setGraphicsEffect(nullptr); });
        a->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// ---------------------------------------------------------------- touches

void TabrolaView::mousePressEvent(QMouseEvent *event)
{
    setFocus();
    m_touching = true;
    showCloseButton(false, true);
    m_startPos = rowPosition(event->position().x());
    m_startOff = m_offset;
    // The touch counts as a possible tap until a move passes the threshold.
    m_touchFlag = true;
    m_startTouch = event->position();
    m_startTime = now();
    m_lastPos = m_startPos;
    endAnimation();
}

void TabrolaView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_touching)
        return;
    const QPointF p = event->position();
    if (m_touchFlag) {
        const int dx = int(std::abs(p.x() - m_startTouch.x()));
        const int dy = int(std::abs(p.y() - m_startTouch.y()));
        if (dx < kTapThreshold && dy < kTapThreshold)
            return;
        // Not set again during this touch: a finger that returns to its starting point still ends
        // a drag, not a tap.
        m_touchFlag = false;
    }
    const double pos = rowPosition(p.x());
    // Always counted from the values at the press, so rounding does not add up over many moves.
    // Pressed at row position 0.3 with offset 2, a finger now at -0.2 gives 2.5.
    m_offset = clampOffset(m_startOff + m_startPos - pos);
    update();
    updateLabelsForIndex(int(std::lround(m_offset)));
    const double t = now();
    // The speed sample is renewed once it is older than 0.2 seconds, so the release measures the
    // latest movement and not the average of the whole drag.
    if (t - m_startTime > 0.2) {
        m_startTime = t;
        m_lastPos = pos;
    }
}

void TabrolaView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_touching)
        return;
    m_touching = false;
    if (m_touchFlag) {
        const int zone = Idiom::isPad() ? 600 : 256;
        // A square in the middle of the view: a tap inside it chooses the current picture, one
        // outside only brings the close button back.
        const QRect tapZone(width() / 2 - zone / 2, height() / 2 - zone / 2, zone, zone);
        if (tapZone.contains(event->position().toPoint()) && m_delegate && count() > 0)
            m_delegate->tabrolaDidSelect(this, currentIndex());
        else
            showCloseButton(true, true);
        return;
    }
    const double p = rowPosition(event->position().x());
    // Kept without clamping, as the run starts from it; clampOffset limits the position wherever
    // it is shown.
    m_startOff = m_startPos - p + m_startOff;
    m_offset = clampOffset(m_startOff);
    // A finger that rests before lifting sends no moves, so the sample ages and the speed drops:
    // 0.1 of a picture in 0.1 seconds is a speed of 1, in 1 second only 0.1.
    const double elapsed = now() - m_startTime;
    // No time between the samples: no speed (the row settles where it is).
    double speed = elapsed > 0 ? (m_lastPos - p) / elapsed : 0;
    if (!std::isfinite(speed))
        speed = 0;
    startAnimation(std::clamp(speed, -1.5, 1.5));
}

void TabrolaView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        setIndex(std::max(0, currentIndex() - 1));
        break;
    case Qt::Key_Right:
        setIndex(std::min(count() - 1, currentIndex() + 1));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_delegate && count() > 0)
            m_delegate->tabrolaDidSelect(this, currentIndex());
        break;
    case Qt::Key_Escape:
        emit cancelRequested();
        break;
    default:
        // Other keys go to the base class, which leaves them to the parent widget.
        QWidget::keyPressEvent(event);
    }
}

// ---------------------------------------------------------------- fling

bool TabrolaView::isAnimating() const
{
    return m_timer->isActive();
}

void TabrolaView::startAnimation(double speed)
{
    if (isAnimating())
        endAnimation();
    // The stopping distance v * v / (2 a), given the sign of the speed.
    const double travel = speed * speed / (2 * kDeceleration) * (speed < 0 ? -1 : 1);
    m_startOff += travel;
    double target = std::floor(m_startOff + 0.5);
    // The same formula solved for the speed that comes to rest exactly on the nearest whole
    // position. From 2.3 the target is 2; were the deceleration 0.6, the speed would be the root
    // of 1.2 * 0.3, which is 0.6, and the run would take 1 second.
    m_startSpeed = std::sqrt(2 * kDeceleration * std::abs(target - m_startOff));
    if (target < m_startOff)
        m_startSpeed = -m_startSpeed;
    m_runDelta = std::abs(m_startSpeed) / kDeceleration;
    m_startTime = now();
    // Started even when there is no distance to cover: the first tick then calls endAnimation,
    // which refreshes the labels and brings back the close button.
    m_timer->start();
}

void TabrolaView::driveAnimation()
{
    // Taken from the clock and not from counted ticks, so a slow frame skips ahead without
    // lengthening the run.
    const double t = now() - m_startTime;
    if (t >= m_runDelta)
        endAnimation();
    else
        updateAnimationAtTime(t);
}

void TabrolaView::updateAnimationAtTime(double t)
{
    // Past m_runDelta the formula would turn back towards the start, so the time is held there. In
    // the example from 2.3, the distance after half a second is 0.3 - 0.075 = 0.225, giving 2.075.
    const double u = std::min(t, m_runDelta);
    double travel = std::abs(m_startSpeed) * u - kDeceleration / 2 * u * u;
    if (m_startSpeed < 0)
        travel = -travel;
    m_offset = clampOffset(m_startOff + travel);
    update();
}

void TabrolaView::endAnimation()
{
    // The running timer is the sole mark of an animation, so a call without one changes nothing.
    if (!isAnimating())
        return;
    // Rounded before the button and labels are updated, since they go by currentIndex: a run
    // stopped at 1.6 settles on 2, where the unrounded position would still name 1.
    m_offset = clampOffset(std::floor(m_offset + 0.5));
    update();
    m_timer->stop();
    updateButtonOrigin();
    showCloseButton(true, true);
}

} // namespace zembo
