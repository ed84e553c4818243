#pragma once

namespace zembo {

// Enters the database browser into the viewer screen registry
// ("eu.brumvek.zembo.sqlite3editor").
class SQLiteViewerRegistration
{
public:
    static void registerSQLiteViewer();
};

} // namespace zembo
