/*
 * Turns a failed SQLite call into one alert on the shared presenter; a locked database at commit
 * reads "Failed to commit the transaction: database is locked (5)".
 */
#include "viewers/sqlite/SQLite3ShowError.h"

#include "platform/foundation/StringTable.h"
#include "platform/ui/AlertPresenter.h"

namespace zembo {

void SQLite3ShowError(const QString &message, const QString &sqliteMessage, int code, QWidget *parent)
{
    AlertRequest request;
    request.title = localizedString("Error");
    request.message = QStringLiteral("%1: %2 (%3)").arg(message, sqliteMessage).arg(code);
    request.cancelButtonTitle = localizedString("OK");
    AlertPresenter::shared().present(request, parent, [](const AlertAnswer &) {});
}

} // namespace zembo
