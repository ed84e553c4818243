#include "platform/ui/BarButton.h"

#include "platform/ui/BarItem.h"
#include "platform/ui/StatusBarStyle.h"

#include <algorithm>

namespace zembo {

namespace {

// How much of the item colour a disabled button shows.
constexpr double kDisabledOpacity = 0.35;
// The largest picture a bar button shows, in pixels.
constexpr int kLargestIcon = 30;

QString cssColor(const QColor &color, double opacity = 1)
{
    return QStringLiteral("rgba(%1, %2, %3, %4%)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(qRound(opacity * 100));
}

} // namespace

BarButton::BarButton(BarItem *item, QWidget *parent)
    : QToolButton(parent), m_item(item), m_color(systemTintColor())
{
    setMinimumSize(44, 36);
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(this, &QToolButton::clicked, item, &BarItem::trigger);
    connect(item, &BarItem::changed, this, &BarButton::refresh);
    refresh();
}

void BarButton::setItemColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    refresh();
}

QIcon BarButton::tintedIcon(const QIcon &icon, const QColor &color)
{
    // The picture's shape in one colour. Thin strokes drawn half across pixel edges are made
    // solid (coverage counts half again), so that a one-pixel line reads as a line in a pale
    // colour too.
    QIcon tinted;
    for (const QSize &size : icon.availableSizes()) {
        const QImage shape = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        for (const auto &[mode, opacity] :
             {std::pair{QIcon::Normal, 1.0}, std::pair{QIcon::Disabled, kDisabledOpacity}}) {
            QImage image(shape.size(), QImage::Format_ARGB32);
            image.setDevicePixelRatio(shape.devicePixelRatio());
            for (int y = 0; y < shape.height(); ++y) {
                const auto *from = reinterpret_cast<const QRgb *>(shape.constScanLine(y));
                auto *to = reinterpret_cast<QRgb *>(image.scanLine(y));
                for (int x = 0; x < shape.width(); ++x) {
                    const int alpha = std::min(255, qAlpha(from[x]) * 3 / 2);
                    to[x] = qRgba(color.red(), color.green(), color.blue(), qRound(alpha * opacity));
                }
            }
            tinted.addPixmap(QPixmap::fromImage(image), mode);
        }
    }
    return tinted;
}

void BarButton::refresh()
{
    if (!m_item)
        return;
    setText(m_item->title());
    setToolTip(m_item->title());
    const bool useIcon = !m_item->icon().isNull() && !m_item->icon().availableSizes().isEmpty();
    setIcon(useIcon ? tintedIcon(m_item->icon(), m_color) : QIcon());
    // The picture at its own size (scaled down, thin strokes would turn pale), as large as a
    // bar has room for.
    if (useIcon) {
        const QList<QSize> sizes = m_item->icon().availableSizes();
        const QSize largest = *std::max_element(sizes.cbegin(), sizes.cend(), [](QSize a, QSize b) {
            return a.width() * a.height() < b.width() * b.height();
        });
        const qreal scale = m_item->icon().pixmap(largest).devicePixelRatio();
        setIconSize((QSizeF(largest) / std::max<qreal>(1, scale))
                        .toSize()
                        .boundedTo(QSize(kLargestIcon, kLargestIcon)));
    }
    setToolButtonStyle(useIcon ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextOnly);
    setEnabled(m_item->isEnabled());
    QFont f = font();
    f.setBold(m_item->style() == BarItem::Done);
    setFont(f);
    const QString color = cssColor(m_color);
    const QString faint = cssColor(m_color, kDisabledOpacity);
    // The whole look is the sheet's: no panel of the style's own on hover or press, where the
    // title in the bar's item colour would stand on the style's light grey.
    QString sheet = QStringLiteral("QToolButton { color: %1; padding: 4px 8px; background: transparent;"
                                   " border: 1px solid transparent; border-radius: 5px; }"
                                   " QToolButton:pressed { background: %3; }"
                                   " QToolButton:disabled { color: %2; }")
                        .arg(color, faint, cssColor(m_color, 0.2));
    if (m_item->style() == BarItem::Bordered || m_item->style() == BarItem::Done)
        sheet += QStringLiteral(" QToolButton { border: 1px solid %1; border-radius: 5px; }"
                                " QToolButton:disabled { border-color: %2; }")
                     .arg(color, faint);
    setStyleSheet(sheet);
}

BarButtonPool::~BarButtonPool()
{
    qDeleteAll(m_buttons);
}

bool BarButtonPool::keep(QWidget *widget)
{
    auto *button = qobject_cast<BarButton *>(widget);
    if (button)
        m_buttons << button;
    return button;
}

BarButton *BarButtonPool::take(BarItem *item, QWidget *parent, const QColor &color)
{
    BarButton *button = nullptr;
    for (qsizetype i = 0; i < m_buttons.size() && !button; ++i)
        if (m_buttons[i] && m_buttons[i]->item() == item && m_buttons[i]->parent() == parent)
            button = m_buttons.takeAt(i);
    if (!button)
        button = new BarButton(item, parent);
    button->setItemColor(color);
    return button;
}

} // namespace zembo
