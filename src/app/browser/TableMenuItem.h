#pragma once

#include "platform/ui/IndexPath.h"

#include <QAction>

namespace zembo {

// An item of a row's long-press menu that remembers the row the menu was opened on, so that
// its action knows which row it is for.
class TableMenuItem : public QAction
{
    Q_OBJECT
public:
    TableMenuItem(const QString &title, QObject *parent = nullptr) : QAction(title, parent) {}

    IndexPath indexPath() const { return m_indexPath; }
    void setIndexPath(IndexPath indexPath) { m_indexPath = indexPath; }

private:
    IndexPath m_indexPath;
};

} // namespace zembo
