#pragma once

#include <QString>
#include <QUrl>

namespace zembo {

// What the server form tells the main window after a successful login test: the folder
// URL (with the user name) to open in a new tab. The password is never logged.
class ServerDetailsViewControllerDelegate
{
public:
    virtual ~ServerDetailsViewControllerDelegate() = default;
    virtual void connectToURLWithPassword(const QUrl &url, const QString &password) = 0;
};

} // namespace zembo
