#include "viewers/plist/PropertyListViewerRegistration.h"

#include "core/types/ViewerHost.h"
#include "core/types/ViewerScreenRegistry.h"
#include "viewers/plist/PropertyListViewController.h"
#include "viewers/plist/PropertyListViewControllerDelegate.h"

#include <QObject>

namespace zembo {

namespace {

// Passes the editor's reports on to the browser; lives as long as the editor's root level.
class HostDelegate : public QObject, public PropertyListViewControllerDelegate
{
public:
    HostDelegate(ViewerHost *host, QObject *parent) : QObject(parent), m_host(host) {}
    void directoryUpdated() override
    {
        if (m_host)
            m_host->directoryUpdated();
    }
    // The host uploads a cache copy of a remote file again and lists the folder otherwise.
    void fileUpdated(const QString &path) override
    {
        if (m_host)
            m_host->fileUpdated(path);
    }
    QPProgressHUD *progressOverlay() override { return m_host ? m_host->viewerOverlay() : nullptr; }

private:
    ViewerHost *m_host;
};

} // namespace

void PropertyListViewerRegistration::registerPropertyListViewer()
{
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.plistviewer"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             auto *delegate = new HostDelegate(request.host, nullptr);
             auto *screen = PropertyListViewController::initWithPListPathBytes(request.pathBytes(), delegate);
             delegate->setParent(screen);
             return ViewerPresentation{screen, ViewerPresentation::Wrap::NavigationControllerWithToolbar,
                                       ViewerLook::PropertyList};
         },
         false, true});
}

} // namespace zembo
