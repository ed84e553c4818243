/*
 * Polls the running program's screenshots through eventually, comparing whole shots, a cropped
 * area or single pixels.
 */
#include "ScreenWaits.h"

#include "EndToEndFiles.h"
#include "ProgramUnderX.h"

#include <QColor>

namespace zembo::test {

QImage settled(ProgramUnderX &program)
{
    QImage last = program.screenshot();
    QImage now;
    eventually([&] {
        now = program.screenshot();
        // Two null shots would compare equal, so a null one never counts as settled.
        const bool same = !now.isNull() && now == last;
        last = now;
        return same;
    });
    return now;
}

bool changedIn(ProgramUnderX &program, const QImage &before, QRect area)
{
    return eventually([&] { return program.screenshot().copy(area) != before.copy(area); });
}

bool textViewerEditEnabled(ProgramUnderX &program)
{
    return eventually([&] {
        const QImage shot = program.screenshot();
        if (shot.isNull())
            return false;
        int border = 0;
        for (int y = 12; y <= 30; ++y) {
            bool blue = false;
            for (int x = 4; x <= 8; ++x) {
                const QColor c = shot.pixelColor(x, y);
                blue = blue || (c.blue() > 200 && c.red() < 60);
            }
            border += blue;
        }
        // Rows 12 to 30 make 19, each counted once if a pixel in columns 4 to 8 is blue; one gap
        // gives 18 and fails.
        return border == 19;
    });
}

} // namespace zembo::test
