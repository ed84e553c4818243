/*
 * Registers the SQLite database browser with the shared viewer registry: for a request it opens
 * the database and moves the connection into a new table screen, or reports the error and gives no
 * screen.
 */
#include "viewers/sqlite/SQLiteViewerRegistration.h"

#include "core/types/ViewerScreenRegistry.h"
#include "viewers/sqlite/SQLite3ShowError.h"
#include "viewers/sqlite/SQLite3TableViewController.h"
#include "viewers/sqlite/SQLiteConnection.h"

namespace zembo {

void SQLiteViewerRegistration::registerSQLiteViewer()
{
    ViewerScreenRegistry::shared().registerViewer(
        {QStringLiteral("eu.brumvek.zembo.sqlite3editor"),
         [](const ViewerRequest &request) -> std::optional<ViewerPresentation> {
             QString error;
             int code = 0;
             // Opened by the path's raw bytes, since a file name need not be valid UTF-8;
             // request.path is used here for the message.
             auto connection = SQLiteConnection::openPathBytes(request.pathBytes(), &error, &code);
             if (!connection) {
                 SQLite3ShowError(QStringLiteral("Cannot open database ") + request.path, error, code);
                 return std::nullopt;
             }
             return ViewerPresentation{new SQLite3TableViewController(std::move(connection), request.host),
                                       ViewerPresentation::Wrap::NavigationController, ViewerLook::Database};
         },
         false, true});
}

} // namespace zembo
