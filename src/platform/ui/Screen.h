#pragma once

#include "platform/ui/StatusBarStyle.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace zembo {

class BarItem;
class NavigationController;
class NavigationItem;
class PresentationLayer;

// One screen of the program: a widget with a navigation item (title and bar items), toolbar
// items, appearance hooks and modal presentation of other screens.
class Screen : public QWidget
{
    Q_OBJECT
public:
    enum PresentationStyle { FullScreen, FormSheet };

    explicit Screen(QWidget *parent = nullptr);
    ~Screen() override;

    NavigationItem *navigationItem() const { return m_navigationItem; }
    QString title() const;
    void setTitle(const QString &title);
    QList<BarItem *> toolbarItems() const { return m_toolbarItems; }
    void setToolbarItems(const QList<BarItem *> &items);

    // The navigation controller this screen is in, if any.
    NavigationController *navigationController() const;

    // Shows screen modally over this screen's window (taking ownership). A form sheet is a
    // centred panel on the pad layout and full screen on the phone layout.
    void presentScreen(Screen *screen, bool animated, PresentationStyle style = FullScreen);
    // Dismisses the screen this one presented, or else this screen (or the navigation
    // controller holding it) when it was presented. The dismissed screen is deleted.
    virtual void dismissScreen(bool animated);
    Screen *presentedScreen() const { return m_presented; }
    Screen *presentingScreen() const { return m_presenting; }

    // The rule of the program: light when the navigation bar's tint is dark.
    virtual StatusBarStyle preferredStatusBarStyle() const;
    virtual bool prefersStatusBarHidden() const { return false; }

    // Size wished for inside a popover or form sheet; empty: the container's default.
    QSize preferredContentSize() const { return m_preferredContentSize; }
    void setPreferredContentSize(const QSize &size) { m_preferredContentSize = size; }

    // Called by containers around appearance changes.
    virtual void viewWillAppear(bool animated);
    virtual void viewDidAppear(bool animated);
    virtual void viewWillDisappear(bool animated);
    virtual void viewDidDisappear(bool animated);

signals:
    void toolbarItemsChanged();
    // This screen's modal presentation has ended (it is deleted after this).
    void dismissed();

private:
    friend class PresentationLayer;
    Screen *presentedRoot();

    NavigationItem *m_navigationItem;
    QList<BarItem *> m_toolbarItems;
    QPointer<Screen> m_presented;
    QPointer<Screen> m_presenting;
    QPointer<PresentationLayer> m_layer;
    QSize m_preferredContentSize;
};

} // namespace zembo
