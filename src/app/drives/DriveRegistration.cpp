/*
 * Connects disk images and removable drives to the viewer registry, the attributes screen and the
 * application's hooks, and runs the mount of a tapped image. A mount shows the overlay, attaches
 * the image on a worker and returns to the main thread for the alert. The host travels as a raw
 * pointer beside a QPointer to the same object, and the later steps check the QPointer before they
 * use the host.
 */
#include "app/drives/DriveRegistration.h"

#include "app/AppComponents.h"
#include "app/attributes/AttributesViewController.h"
#include "core/types/ViewerHost.h"
#include "core/types/ViewerScreenRegistry.h"
#include "core/ui/QPProgressHUD.h"
#include "platform/device/DiskImageMounter.h"
#include "platform/device/USBStorageMonitor.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"

#include <QPointer>
#include <QUrl>

namespace zembo {

namespace {

// The end of a mount, on the main thread. The alert keeps the image's path, so "Display"
// finds the mount of this image whatever row is selected by then.
void diskImageMountFinished(const QString &path, const QString &mountPoint, const QString &reason,
                            const QPointer<QObject> &hostObject, ViewerHost *host)
{
    if (!hostObject)
        return;
    if (QPProgressHUD *hud = host->viewerOverlay())
        hud->hide(true);
    QWidget *parent = qobject_cast<QWidget *>(hostObject.data());
    if (mountPoint.isEmpty()) {
        QString message = localizedString("Disk image could not be mounted.");
        if (!reason.isEmpty())
            message += u'\n' + reason;
        AlertPresenter::shared().present(AlertRequest::error(message), parent, [](const AlertAnswer &) {});
        host->deselectViewedRow(false);
        return;
    }
    AlertRequest alert;
    alert.tag = DriveRegistration::kMountedAlertTag;
    alert.message = localizedString("Disk image successfully mounted at %@.");
    alert.message.replace(alert.message.indexOf(QStringLiteral("%@")), 2, mountPoint);
    alert.cancelButtonTitle = localizedString("Close");
    alert.otherButtonTitles = {localizedString("Display")};
    AlertPresenter::shared().present(alert, parent, [path, hostObject, host](const AlertAnswer &answer) {
        if (!hostObject || answer.tag != DriveRegistration::kMountedAlertTag)
            return;
        host->deselectViewedRow(false);
        // Index 1 is "Display", the first title after the cancel button.
        if (answer.buttonIndex != 1)
            return;
        // The image may have been unmounted while the alert stood open, so its mount point is
        // asked for again; an empty answer leaves the browser where it is.
        const QString shown = DiskImageMounter::mountPointOfDiskImage(path);
        if (!shown.isEmpty())
            host->goToDirectoryURLAnimated(QUrl::fromLocalFile(shown + u'/'), true);
    });
}

} // namespace

void DriveRegistration::mountDiskImageInBackground(const QString &path, ViewerHost *host)
{
    // A ViewerHost need not be a QObject; for a host that is none the cast gives null and nothing
    // is mounted, since its lifetime could not be followed.
    const QPointer<QObject> hostObject(dynamic_cast<QObject *>(host));
    if (!hostObject)
        return;
    if (QPProgressHUD *hud = host->viewerOverlay()) {
        hud->setDetailsLabelText(localizedString("Mounting..."));
        hud->show(true);
    }
    runInBackground([path, hostObject, host] {
        QString reason;
        const QString mountPoint = DiskImageMounter::attachAndMountImage(path, &reason);
        runOnMain([path, mountPoint, reason, hostObject, host] {
            diskImageMountFinished(path, mountPoint, reason, hostObject, host);
        });
    });
}

void DriveRegistration::registerDrives()
{
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.diskimagemounter"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             // The mount goes on after this call returns; the empty result means that there is no
             // screen to present.
             mountDiskImageInBackground(request.path, request.host);
             return std::nullopt;
         },
         true});
    AttributesViewController::setRemovableDrives(&DiskImageMounter::isMountPoint, [](const QString &path) {
        DiskImageMounter::unmountRemovableDrive(path);
    });
    AppComponents::shared().unmountRemovableDrives = &DiskImageMounter::unmountRemovableDrives;
    AppComponents::shared().watchRemovableDrives = [] {
        // The returned handle keeps the monitor running: Watch starts it when made and stops it
        // when the last copy of the shared pointer goes. The pointer to void still runs the
        // destructor of Watch.
        struct Watch
        {
            Watch() { USBStorageMonitorStart(); }
            ~Watch() { USBStorageMonitorStop(); }
        };
        return std::shared_ptr<void>(std::make_shared<Watch>());
    };
}

} // namespace zembo
