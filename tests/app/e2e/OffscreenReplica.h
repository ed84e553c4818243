#pragma once

#include "platform/ui/AlertRequest.h"
#include "support/Guard.h"

#include "app/window/FileViewController.h"
#include "platform/ui/NavigationController.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QStringList>

#include <functional>

namespace zembo::test {

class ProgramUnderX;

// The program's main window rebuilt here on the offscreen platform at the same size and
// layout, on the same folders: where a row, a toolbar item, a menu entry or a sheet button
// sits in it is where it sits in the running program's window. Positions are in window
// coordinates.
class OffscreenReplica
{
public:
    // Tabs on the local folders, then on the further URLs; the window's services as given.
    OffscreenReplica(const QStringList &tabFolders, QSize size, const QStringList &moreURLs = {},
                     FileViewController::Services services = {});
    ~OffscreenReplica();

    FileViewController *controller() const { return m_controller; }
    QWidget *window() const { return m_nav; }
    FileBrowserView *tab(int index) const;

    // Shows tab index with its listing read again.
    void showTab(int index);
    // The centre of a row, or (-1, -1) when the tab lists no such name.
    QPoint rowCenter(int tab, const QString &name) const;
    QRect rowRect(int tab, const QString &name) const;
    // A point of the tab's listing below its last row.
    QPoint belowRows(int tab) const;
    // The centre of the toolbar item with this title.
    QPoint toolbarItem(const QString &title) const;
    // The centre of a visible button of the window with this text (navigation bar buttons).
    QPoint button(const QString &text) const;
    // The entry of the menu a long press at a window point of the tab opens.
    QPoint menuEntry(int tab, QPoint at, const QString &title) const;
    // The button at index (in the order shown) of the sheet that open() presents over the
    // window; the sheet is cancelled.
    QPoint sheetButton(const std::function<void()> &open, int index) const;
    // The middle of the tab overview, where a tap chooses the picture shown there.
    QPoint overviewCentre() const;
    // The window as drawn now.
    QImage picture() const;
    // Where a widget of the window is.
    QRect rectOf(const QWidget *widget) const;
    // Waits until the window has stopped moving (transitions, pushes, presentations, sheets).
    void waitUntilStill() const;
    // Once the window is still: whether the program's screen comes to show in rect what the
    // window draws there (see screenShows).
    bool shownBy(ProgramUnderX &program, const QRect &rect, const QString &keepAs = {}) const;

private:
    void settle() const;
    QPoint toWindow(const QWidget *widget, QPoint point) const;

    SavedTabs m_saved;
    NavigationController *m_nav = nullptr;
    FileViewController *m_controller = nullptr;
};

// Where the button at index (in the order shown) of an alert or sheet is when the program
// shows it over a window of this size: the alert is drawn here over such a window. (-1, -1)
// when it has no such button.
QPoint alertButtonOver(const AlertRequest &request, int index, QSize window);

// Share of the drawn (not near-white) pixels of a rectangle, in either picture, that differ
// clearly: about 0 when the screen shows what the replica drew there.
double differingShare(const QImage &a, const QImage &b, const QRect &rect);

// Waits until the program's screen shows in rect what `expected` holds there. On time-out with
// `keepAs` given, both pictures stay in the temporary folder ("zembo-e2e-<keepAs>-screen.png"
// and "-expected.png") and the test fails saying where.
bool screenShows(ProgramUnderX &program, const QImage &expected, const QRect &rect,
                 const QString &keepAs = {});

// Waits until the program's screen differs clearly from before in rect and then stands still
// there (two screenshots in a row agree): what a tap brought up has slid into its place.
bool changesAndSettles(ProgramUnderX &program, const QImage &before, const QRect &rect, double share = 0.05);

// The rectangle of a button's title centred on a point (a sheet's or a list's row).
QRect around(QPoint centre);

// Waits until no animation runs in this program's windows (a presentation or a push has slid
// into place) and the layouts it left behind are done.
bool animationsEnded(int ms = kGuardMs);

} // namespace zembo::test
