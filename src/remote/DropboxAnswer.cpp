/*
 * Reads the JSON bodies of Dropbox answers into plain structs, keeping no state. Qt's JSON getters
 * give defaults instead of failing, so a missing or wrongly typed field becomes an empty string,
 * zero or false. No value comes back when a listing body is not a JSON object or an item has
 * another tag.
 */
#include "remote/DropboxAnswer.h"

#include "remote/JsonCount.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zembo {

// The tag alone decides whether there is an item: one with an empty name or rev is still returned.
std::optional<DropboxAnswer::Metadata> DropboxAnswer::metadata(const QJsonObject &json)
{
    const QString tag = json.value(QStringLiteral(".tag")).toString();
    if (tag != QLatin1String("file") && tag != QLatin1String("folder"))
        return std::nullopt;
    Metadata item;
    item.isFolder = tag == QLatin1String("folder");
    item.name = json.value(QStringLiteral("name")).toString();
    item.pathDisplay = json.value(QStringLiteral("path_display")).toString();
    // Sizes beyond what a file can have (or negative) read as 0.
    item.size = jsonCount(json.value(QStringLiteral("size"))).value_or(0);
    // A missing or malformed date gives an invalid QDateTime.
    item.serverModified =
        QDateTime::fromString(json.value(QStringLiteral("server_modified")).toString(), Qt::ISODate);
    item.rev = json.value(QStringLiteral("rev")).toString();
    return item;
}

std::optional<DropboxAnswer::ListingPage> DropboxAnswer::listingPage(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject json = document.object();
    ListingPage page;
    // Refused entries are skipped, so a page can be empty and still have more pages after it.
    for (const QJsonValue &value : json.value(QStringLiteral("entries")).toArray())
        if (const auto item = metadata(value.toObject()))
            page.entries.append(*item);
    page.cursor = json.value(QStringLiteral("cursor")).toString();
    // More pages only with a cursor to fetch them.
    page.hasMore = json.value(QStringLiteral("has_more")).toBool() && !page.cursor.isEmpty();
    return page;
}

QString DropboxAnswer::errorSummary(const QByteArray &body)
{
    // A body that is no JSON parses to a null document, whose object is empty.
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("error_summary")).toString();
}

DropboxAnswer::Token DropboxAnswer::token(const QByteArray &body)
{
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    // Nothing is judged here: which strings are filled tells a grant from a refusal.
    Token token;
    token.accessToken = json.value(QStringLiteral("access_token")).toString();
    token.refreshToken = json.value(QStringLiteral("refresh_token")).toString();
    token.accountId = json.value(QStringLiteral("account_id")).toString();
    token.error = json.value(QStringLiteral("error")).toString();
    return token;
}

} // namespace zembo
