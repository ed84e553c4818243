#pragma once

#include <QImage>
#include <QString>

namespace zembo {

class TabrolaView;

// What the tab overview asks its owner: the pictures, their labels, and what to do when one
// is chosen or the middle one is closed.
class TabrolaViewDelegate
{
public:
    virtual ~TabrolaViewDelegate() = default;
    virtual int tabrolaNumberImages(TabrolaView *view) = 0;
    virtual QImage tabrolaCover(TabrolaView *view, int index) = 0;
    virtual void tabrolaDidSelect(TabrolaView *view, int index) = 0;
    virtual void deleteBrowserAction() = 0;
    virtual QString tabrolaTitle(TabrolaView *, int) { return {}; }
    virtual QString tabrolaSubtitle(TabrolaView *, int) { return {}; }
};

} // namespace zembo
