/*
 * Puts a factory into the shared viewer registry that turns a request into an image viewer,
 * wrapped in a navigation controller with a toolbar. The request's host is reached through a small
 * delegate, so deletions made in the viewer come back to it as filesDeleted().
 */
#include "viewers/image/ImageViewerRegistration.h"

#include "core/types/ViewerHost.h"
#include "core/types/ViewerScreenRegistry.h"
#include "viewers/image/ImageViewController.h"
#include "viewers/image/ImageViewControllerDelegate.h"

#include <QObject>

namespace zembo {

namespace {

// Tells the browser about deletions; lives as long as the viewer it belongs to.
class HostDelegate : public QObject, public ImageViewControllerDelegate
{
public:
    HostDelegate(ViewerHost *host, QObject *parent) : QObject(parent), m_host(host) {}
    void filesDeleted() override
    {
        if (m_host)
            m_host->filesDeleted();
    }

private:
    ViewerHost *m_host;
};

} // namespace

void ImageViewerRegistration::registerImageViewer()
{
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.imageviewer"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             auto *viewer = new ImageViewController(
                 ImageViewController::PathBytes{request.pathBytes(), request.siblingBytes()});
             // The viewer is the delegate's QObject parent and so deletes it; setDelegate() itself
             // keeps only a bare pointer.
             viewer->setDelegate(new HostDelegate(request.host, viewer));
             return ViewerPresentation{viewer, ViewerPresentation::Wrap::NavigationControllerWithToolbar,
                                       ViewerLook::Image};
         },
         false, true});
}

} // namespace zembo
