#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace zembo {

class ACApplicationCache;
class ACApplicationInfo;

// The desktop's applications for a file: those associated with the file's MIME type by
// mimeapps.list (defaults, then added associations, without removed ones) and by the
// MimeType lists of the desktop entries; and starting one of them with the file, from an
// argument list (never through a shell).
class DesktopApplications
{
public:
    explicit DesktopApplications(const ACApplicationCache *catalogue);

    // Desktop-file ids of installed applications for the file, most preferred first.
    QStringList applicationIdentifiersForFile(const QString &path) const;

    // The argument list that starts the application with the file: its Exec line split
    // into words, field codes replaced (%f %F %u %U by the file, %c by the name, %k by the
    // entry's path, %i by "--icon" and the icon; others dropped). Empty when the entry has
    // no usable Exec line.
    static QStringList commandForFile(const ACApplicationInfo &application, const QString &path);
    // Starts the application detached; false when it is unknown or could not start.
    bool openFileWithApplication(const QString &path, const QString &bundleIdentifier) const;

    // The URL made with "%@://%@" from a scheme and a file path, the path percent-encoded.
    static QUrl externalViewerURL(const QString &scheme, const QString &path);
    // Hands the URL to the desktop (no shell involved).
    static bool openExternalViewerURL(const QUrl &url);

private:
    const ACApplicationCache *m_catalogue;
};

} // namespace zembo
