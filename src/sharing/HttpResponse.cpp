#include "sharing/HttpResponse.h"

#include <QString>

namespace zembo {

void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    headers.append({name, value});
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

HttpResponse HttpResponse::withBody(int status, const QByteArray &body, const QByteArray &type)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    if (!type.isEmpty())
        r.setHeader("Content-Type", type);
    return r;
}

HttpResponse HttpResponse::error(int status, const QString &message)
{
    return withBody(status, "<p>" + message.toHtmlEscaped().toUtf8() + ".</p>\n", "text/html; charset=utf-8");
}

HttpResponse HttpResponse::empty(int status)
{
    HttpResponse r;
    r.status = status;
    return r;
}

} // namespace zembo
