#pragma once

#include <QList>
#include <QUrl>

namespace zembo {

// The general pasteboard as the transfer queue sees it: the file URL items in order.
class StorePasteboard
{
public:
    virtual ~StorePasteboard() = default;
    virtual QList<QUrl> fileURLs() const = 0;
    // Replaces the contents with two items per file: its URL, and its path as plain text
    // without a trailing newline.
    virtual void setFileURLs(const QList<QUrl> &urls) = 0;
    virtual void clear() = 0;
};

} // namespace zembo
