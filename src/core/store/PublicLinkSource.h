#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace zembo {

// A store whose entries can have a public link that it makes or finds on its service when
// asked (the attributes screen's "Copy Public Link"). Stores without one don't implement it.
class PublicLinkSource
{
public:
    using LinkDone = std::function<void(const QUrl &link, const QString &failure)>;

    virtual ~PublicLinkSource() = default;
    // Whether the entry at url can have a public link.
    virtual bool canMakePublicLink(const QUrl &url) const = 0;
    // The entry's public link, made on the service or the one it has already; on failure
    // an empty link and the message for the user. Answered on the main thread.
    virtual void requestPublicLink(const QUrl &url, LinkDone done) = 0;
};

} // namespace zembo
