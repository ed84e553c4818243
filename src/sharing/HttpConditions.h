#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// The readers of the request fields that make a reply conditional or partial: "Range",
// the entity-tag lists of If-Match / If-None-Match, and WebDAV's "If". Pure functions, any
// thread.
namespace zembo::HttpConditions {

// One range of a "Range: bytes=..." value, both ends within the file.
struct ByteRange
{
    quint64 first = 0;
    quint64 last = 0;
};

// Whole: no usable single range (absent, another unit, several ranges, ill-formed), the
// file is sent whole; One: *range set; Unsatisfiable: 416.
enum class RangeResult { Whole, One, Unsatisfiable };

RangeResult parseRange(const QByteArray &value, quint64 size, ByteRange *range);

// An If-Match / If-None-Match list ("*" or quoted tags, weak ones compared as strong) holds
// the tag.
bool tagMatches(const QByteArray &list, const QByteArray &tag);

// The lock tokens and entity-tag conditions of a WebDAV "If" header.
struct IfCondition
{
    bool negated = false;
    bool isToken = false;
    QByteArray value; // token without angle brackets, or the quoted entity tag
};
struct IfList
{
    QByteArray resource; // the tag (a URL or path), empty for the request's resource
    QList<IfCondition> conditions;
};
// False when the header is ill-formed.
bool parseIf(const QByteArray &value, QList<IfList> *lists);

} // namespace zembo::HttpConditions
