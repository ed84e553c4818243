#pragma once

#include "BLProgressTracker.h"

#include <QPointer>
#include <QProgressBar>

namespace byteloom {

// The bar the toolbar shows while the file is written, as the tracker's indicator. The
// tracker may outlive the bar: the indicator then shows nothing.
class HexEditorSaveProgressBar final : public BLProgressIndicator
{
public:
    explicit HexEditorSaveProgressBar(QProgressBar *bar) : m_bar(bar) {}
    void setProgressAnimated(float progress, bool animated) override;

private:
    QPointer<QProgressBar> m_bar;
};

} // namespace byteloom
