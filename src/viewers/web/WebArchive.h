#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <memory>
#include <optional>

namespace zembo {

// A web archive: a property list of the main resource, its subresources and the archives
// of its frames, each resource with its bytes, MIME type, text encoding and the address it
// was saved from. The viewer shows an archive from these resources alone, under the
// scheme `scheme` (the host and path of each saved address, so that relative and
// root-relative references inside the pages resolve to other resources of the archive).
class WebArchive
{
public:
    struct Resource
    {
        QByteArray data;
        QString mimeType;
        QString textEncoding;
    };

    static constexpr const char *scheme = "zembo-archive";

    // Reads the archive at path (the bytes the system sees: a name need not be UTF-8); none
    // when it is no web archive (no main resource with data and an address).
    static std::shared_ptr<const WebArchive> load(const QByteArray &path);

    // Where the main resource is shown.
    QUrl mainURL() const { return m_main; }
    // The archive's address of a saved (http, https) or archive address; empty when the
    // archive holds no such resource.
    QUrl archiveURL(const QUrl &url) const;
    // The resource at an archive address.
    const Resource *resource(const QUrl &archiveURL) const;

    // Registers the scheme with the web engine; runs before the application object exists.
    static void registerScheme();

private:
    static QString key(const QUrl &url);

    QUrl m_main;
    QHash<QString, Resource> m_resources; // by key()
};

// Answers the archive scheme from one archive; addresses it does not hold are not found.
class WebArchiveSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void setArchive(std::shared_ptr<const WebArchive> archive) { m_archive = std::move(archive); }
    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    std::shared_ptr<const WebArchive> m_archive;
};

} // namespace zembo
