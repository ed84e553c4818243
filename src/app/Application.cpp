/*
 * Gives the application object its name, version, domain and desktop file, then installs window
 * activation once the QApplication base exists.
 */
#include "app/Application.h"

#include "platform/ui/WindowActivation.h"

namespace zembo {

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Zembo"));
    setApplicationVersion(QStringLiteral(ZEMBO_VERSION));
    setOrganizationDomain(QStringLiteral("brumvek.eu"));
    setDesktopFileName(QStringLiteral("zembo"));
    WindowActivation::install();
}

} // namespace zembo
