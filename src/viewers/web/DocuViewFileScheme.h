#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace zembo {

// The files a page from a file shows (its pictures, style sheets, scripts, frames) are served
// under this scheme instead of as file URLs: every such file is then an origin of its own,
// apart from the page, so the page's scripts show it but cannot read it (a frame's document,
// a canvas with its picture). Only pages from local schemes may load it. A file is served by
// its canonical path only (the request guard sends it there): one reached through a link,
// "." or "..", or put in that place by a link since, is refused.
class DocuViewFileScheme : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    static constexpr const char *scheme = "zembo-file";

    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override;

    // The address under this scheme of a file URL, and back.
    static QUrl fromFileURL(const QUrl &url);
    static QUrl toFileURL(const QUrl &url);

    // Registers the scheme with the web engine; runs before the application object exists.
    static void registerScheme();
};

} // namespace zembo
