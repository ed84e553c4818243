#pragma once

#include <QString>

namespace zembo {

// The preferences the web server reads for every request.
struct WebServerSettings
{
    bool authentication = false;
    QString authenticationMode = QStringLiteral("Digest");
    QString username;
    QString password;
    bool showAppNames = false;
    bool showSongTitles = false;
    // The applications folder: its entries get their display names when showAppNames is on.
    QString applicationsPath;
};

} // namespace zembo
