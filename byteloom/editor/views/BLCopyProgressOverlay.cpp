/*
 * Covers a window with a dimmed layer holding a progress bar and a Cancel button. Progress comes
 * in through a separate indicator object that points weakly at the bar, and a click on Cancel goes
 * out through the callback given to the constructor. An event filter on the window keeps the layer
 * at the window's size.
 */
#include "BLCopyProgressOverlay.h"

#include "platform/foundation/StringTable.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace byteloom {

namespace {

class OverlayIndicator final : public BLProgressIndicator
{
public:
    explicit OverlayIndicator(QProgressBar *bar) : m_bar(bar) {}
    void setProgressAnimated(float progress, bool) override
    {
        if (m_bar)
            m_bar->setValue(int(std::clamp(progress, 0.0f, 1.0f) * float(m_bar->maximum())));
    }

private:
    // Becomes null when the bar is deleted, so whoever still shares the indicator can go on
    // reporting progress.
    QPointer<QProgressBar> m_bar;
};

} // namespace

BLCopyProgressOverlay::BLCopyProgressOverlay(QWidget *window, std::function<void()> cancel)
    : QWidget(window), m_bar(new QProgressBar), m_cancel(new QPushButton(zembo::localizedString("Cancel")))
{
    setObjectName(QStringLiteral("BLCopyProgressOverlay"));
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("panel"));
    panel->setStyleSheet(QStringLiteral("#panel { background: white; border-radius: 10px; }"));
    auto *column = new QVBoxLayout(panel);
    column->addWidget(new QLabel(zembo::localizedString("Copying...")));
    // A thousand steps for a fraction of 0 to 1: progress 0.375 sets the bar to 375.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setMinimumWidth(220);
    column->addWidget(m_bar);
    m_cancel->setMinimumHeight(44);
    column->addWidget(m_cancel);
    auto *centre = new QVBoxLayout(this);
    centre->addStretch();
    centre->addWidget(panel, 0, Qt::AlignHCenter);
    centre->addStretch();
    connect(m_cancel, &QPushButton::clicked, this, [this, cancel] {
        // Disabled before the callback runs, so one copy is cancelled by a click at most once.
        m_cancel->setEnabled(false);
        cancel();
    });
    setGeometry(window->rect());
    window->installEventFilter(this);
    raise();
    show();
}

std::shared_ptr<BLProgressIndicator> BLCopyProgressOverlay::indicator()
{
    return std::make_shared<OverlayIndicator>(m_bar);
}

bool BLCopyProgressOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The resize is only observed; returning false lets the window handle it as well.
    return false;
}

void BLCopyProgressOverlay::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 90));
}

} // namespace byteloom
