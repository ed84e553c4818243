#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace zembo {

// The head of a request to the sign-in's loopback listener, read without trusting it: only
// "GET <origin-form target> HTTP/1.x" with visible ASCII in the target is taken. Qt Core only.
struct OAuthRedirectRequest
{
    QString path;                         // decoded
    QList<QPair<QString, QString>> query; // decoded

    // The first value of key (null when absent).
    QString value(const QString &key) const;
    // Reads a complete head (ending in an empty line); none otherwise.
    static std::optional<OAuthRedirectRequest> parse(const QByteArray &head);
};

} // namespace zembo
