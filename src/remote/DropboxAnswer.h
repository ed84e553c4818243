#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace zembo {

// Readers of the Dropbox API v2 answers, taking the service's bytes without trusting them
// (names are checked later by the store). Qt Core only.
class DropboxAnswer
{
public:
    // A file or folder of a listing or metadata answer.
    struct Metadata
    {
        bool isFolder = false;
        QString name;
        QString pathDisplay;
        qint64 size = 0;
        QDateTime serverModified;
        QString rev;
    };
    struct ListingPage
    {
        QList<Metadata> entries; // files and folders; other tags (deleted) are left out
        QString cursor;
        bool hasMore = false;
    };
    struct Token
    {
        QString accessToken;
        QString refreshToken;
        QString accountId;
        QString error;
    };

    // A file or folder; none for another tag or no JSON object.
    static std::optional<Metadata> metadata(const QJsonObject &json);
    static std::optional<ListingPage> listingPage(const QByteArray &body);
    // The error_summary of an error answer (empty when there is none).
    static QString errorSummary(const QByteArray &body);
    static Token token(const QByteArray &body);
};

} // namespace zembo
