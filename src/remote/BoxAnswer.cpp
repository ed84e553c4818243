/*
 * Turns JSON answer bodies into plain values without keeping state. Items are read by one
 * function, which listings, name conflicts and upload answers share, so its rules on type and id
 * hold for them all. Missing or mistyped members become empty or zero values, while an unusable
 * item or listing gives no value at all.
 */
#include "remote/BoxAnswer.h"

#include "remote/JsonCount.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zembo {

std::optional<BoxAnswer::Item> BoxAnswer::item(const QJsonObject &json)
{
    const QString type = json.value(QStringLiteral("type")).toString();
    if (type != QLatin1String("file") && type != QLatin1String("folder"))
        return std::nullopt;
    // Accepted as text or as a number: both "123" and 123 give the id "123".
    const QJsonValue id = json.value(QStringLiteral("id"));
    Item item;
    if (id.isString())
        item.id = id.toString();
    else if (const auto number = jsonCount(id))
        item.id = QString::number(*number);
    if (item.id.isEmpty())
        return std::nullopt;
    item.isFolder = type == QLatin1String("folder");
    item.name = json.value(QStringLiteral("name")).toString();
    // Sizes beyond what a file can have (or negative) read as 0.
    item.size = jsonCount(json.value(QStringLiteral("size"))).value_or(0);
    // A missing or malformed time gives an invalid QDateTime, which callers must check for.
    item.modifiedAt =
        QDateTime::fromString(json.value(QStringLiteral("modified_at")).toString(), Qt::ISODate);
    item.etag = json.value(QStringLiteral("etag")).toString();
    return item;
}

std::optional<BoxAnswer::ListingPage> BoxAnswer::listingPage(const QByteArray &body)
{
    // A body that isn't a JSON object gives no page, so a caller can tell a broken answer from an
    // empty folder.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject json = document.object();
    ListingPage page;
    for (const QJsonValue &value : json.value(QStringLiteral("entries")).toArray()) {
        if (const auto entry = item(value.toObject())) {
            page.entries.append(*entry);
        } else {
            // Kept as a marked placeholder, so that a folder holding one file and one web link
            // yields two entries and isn't taken for smaller than it is.
            Item other;
            other.otherKind = true;
            page.entries.append(other);
        }
    }
    page.nextMarker = json.value(QStringLiteral("next_marker")).toString();
    return page;
}

BoxAnswer::Error BoxAnswer::error(const QByteArray &body)
{
    // A body that isn't JSON, such as a proxy's HTML page, gives an empty object and so an empty
    // code and conflict id.
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    Error error;
    error.code = json.value(QStringLiteral("code")).toString();
    const QJsonValue conflicts =
        json.value(QStringLiteral("context_info")).toObject().value(QStringLiteral("conflicts"));
    // A single item for uploads and folders, a list for some other requests.
    const QJsonObject conflict =
        conflicts.isArray() ? conflicts.toArray().first().toObject() : conflicts.toObject();
    // An empty conflict list or an item of another type leaves the id empty.
    if (const auto entry = item(conflict))
        error.conflictId = entry->id;
    return error;
}

BoxAnswer::Token BoxAnswer::token(const QByteArray &body)
{
    // No member is required here; the caller decides which tokens it needs.
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    Token token;
    token.accessToken = json.value(QStringLiteral("access_token")).toString();
    token.refreshToken = json.value(QStringLiteral("refresh_token")).toString();
    token.error = json.value(QStringLiteral("error")).toString();
    return token;
}

std::optional<BoxAnswer::Item> BoxAnswer::uploaded(const QByteArray &body)
{
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    const QJsonArray entries = json.value(QStringLiteral("entries")).toArray();
    // Without entries the whole object is tried as the item, so both shapes end in the same
    // checks.
    return item(entries.isEmpty() ? json : entries.first().toObject());
}

} // namespace zembo
