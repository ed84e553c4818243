/*
 * Keeps viewer registrations in a list searched by ID, and gives a request's file paths as raw
 * bytes. Registering first removes an older entry of the same ID, so an ID occurs at most once and
 * a lookup has one answer.
 */
#include "core/types/ViewerScreenRegistry.h"

#include "core/helpers/URLOperations.h"

#include <QFile>

namespace zembo {

QByteArray ViewerRequest::pathBytes() const
{
    // The URL wins when both are set; path is used only when the URL is empty.
    return fileURL.isEmpty() ? QFile::encodeName(path) : URLOperations::localPathBytes(fileURL);
}

QList<QByteArray> ViewerRequest::siblingBytes() const
{
    // Bytes given by the caller replace the text paths entirely; the two lists are not merged.
    if (!siblingPathBytes.isEmpty())
        return siblingPathBytes;
    QList<QByteArray> paths;
    for (const QString &sibling : siblingPaths)
        paths.append(QFile::encodeName(sibling));
    return paths;
}

ViewerScreenRegistry &ViewerScreenRegistry::shared()
{
    static ViewerScreenRegistry registry;
    return registry;
}

void ViewerScreenRegistry::registerViewer(ViewerRegistration registration)
{
    unregisterViewer(registration.viewerID);
    m_registrations.append(std::move(registration));
}

void ViewerScreenRegistry::unregisterViewer(const QString &viewerID)
{
    m_registrations.removeIf([&](const ViewerRegistration &r) { return r.viewerID == viewerID; });
}

const ViewerRegistration *ViewerScreenRegistry::registrationForViewerID(const QString &viewerID) const
{
    for (const ViewerRegistration &r : m_registrations) {
        // Points into the list, so registering, unregistering or clearing can leave it dangling.
        if (r.viewerID == viewerID)
            return &r;
    }
    return nullptr;
}

bool ViewerScreenRegistry::isBuiltInViewerID(const QString &viewerID)
{
    return viewerID.startsWith(QLatin1String("eu.brumvek.zembo."));
}

void ViewerScreenRegistry::clear()
{
    m_registrations.clear();
}

} // namespace zembo
