#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zembo {

// The properties of one propstat of a multistatus answer, as far as the stores read them.
struct WebDAVPropstat
{
    int statusCode = 0; // of the propstat's "status" line; 0 when it has none or it is unreadable
    std::optional<QString> displayname;
    std::optional<QString> getcontentlength;
    std::optional<QString> getlastmodified;
    std::optional<QString> getetag; // the entity tag as written, quotes and all
    std::optional<QString> creationdate;
    bool hasResourcetype = false;
    bool collection = false;
    std::optional<QString> quotaAvailableBytes;
    std::optional<QString> quotaUsedBytes;
};

// One "response" of a multistatus answer.
struct WebDAVResponseEntry
{
    QString href;       // as written (percent-encoded), trimmed
    int statusCode = 0; // the response's own "status" line; 0 when it has none
    QList<WebDAVPropstat> propstats;
};

} // namespace zembo
