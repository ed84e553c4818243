#pragma once

#include <QString>
#include <QUrl>

namespace zembo {

// What the Bonjour browser tells the main window: the URL of the resolved service
// ("scheme://host:port/") to open in a new tab.
class BonjourBrowserControllerDelegate
{
public:
    virtual ~BonjourBrowserControllerDelegate() = default;
    virtual void connectToURLWithPassword(const QUrl &url, const QString &password) = 0;
};

} // namespace zembo
