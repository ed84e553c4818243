#pragma once

#include <QImage>
#include <QRect>

namespace zembo::test {

class ProgramUnderX;

// Waits until two screenshots a moment apart agree, so a tap meets a settled screen; answers
// the last one.
QImage settled(ProgramUnderX &program);

// Waits until the screen within area differs from before.
bool changedIn(ProgramUnderX &program, const QImage &before, QRect area);

// The phone layout's text viewer shows its Edit item: a bordered button at the bar's left
// whose border is drawn in the bar's blue only once the whole text is in and editing may
// start (the browser's back item at that place has no border).
bool textViewerEditEnabled(ProgramUnderX &program);

} // namespace zembo::test
