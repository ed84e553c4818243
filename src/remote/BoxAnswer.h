#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace zembo {

// Readers of the Box API 2.0 answers, taking the service's bytes without trusting them
// (names are checked later by the store). Qt Core only.
class BoxAnswer
{
public:
    // A file or folder of a listing or an item answer.
    struct Item
    {
        bool isFolder = false;
        QString id;
        QString name;
        qint64 size = 0;
        QDateTime modifiedAt;
        QString etag; // the file's version; changes with every new version
        // A listing's entry of another type (a web link) or without an id: held by the folder,
        // but no file or folder of this store.
        bool otherKind = false;
    };
    struct ListingPage
    {
        QList<Item> entries; // files and folders; other entries only marked `otherKind`
        QString nextMarker;  // empty on the last page
    };
    struct Token
    {
        QString accessToken;
        QString refreshToken;
        QString error;
    };
    struct Error
    {
        QString code;       // "item_name_in_use", "item_name_invalid", …
        QString conflictId; // the id of the item in the way (409)
    };

    // A file or folder; none for another type or no id.
    static std::optional<Item> item(const QJsonObject &json);
    static std::optional<ListingPage> listingPage(const QByteArray &body);
    static Error error(const QByteArray &body);
    static Token token(const QByteArray &body);
    // The item of an upload answer ({"entries": [file]}) or of a plain item answer.
    static std::optional<Item> uploaded(const QByteArray &body);
};

} // namespace zembo
