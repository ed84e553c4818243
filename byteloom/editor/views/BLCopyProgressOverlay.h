#pragma once

#include "BLProgressTracker.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QProgressBar;
class QPushButton;

namespace byteloom {

// Shown over a window while a copy makes its text for other programs: what is done so far and
// a Cancel button, the only control that takes input meanwhile. A child of the top-level
// window, covering it; deleted when the copy ends.
class BLCopyProgressOverlay final : public QWidget
{
    Q_OBJECT
public:
    BLCopyProgressOverlay(QWidget *window, std::function<void()> cancel);

    QProgressBar *progressBar() const { return m_bar; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The tracker's indicator: it sets this overlay's bar while the overlay lives.
    std::shared_ptr<BLProgressIndicator> indicator();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QProgressBar *m_bar;
    QPushButton *m_cancel;
};

} // namespace byteloom
