/*
 * Scales a progress fraction, clamped to 0 through 1, to the bar's maximum while the bar exists.
 */
#include "HexEditorSaveProgressBar.h"

#include <algorithm>

namespace byteloom {

void HexEditorSaveProgressBar::setProgressAnimated(float progress, bool)
{
    if (m_bar)
        m_bar->setValue(static_cast<int>(std::clamp(progress, 0.0f, 1.0f) * float(m_bar->maximum())));
}

} // namespace byteloom
