/*
 * Provides the answers for a source that overrides only the required methods: one section without
 * titles or index, whose rows can be edited but not moved.
 */
#include "platform/ui/TableViewDataSource.h"

namespace zembo {

int TableViewDataSource::numberOfSectionsInTableView(TableView *)
{
    return 1;
}

QString TableViewDataSource::tableViewTitleForHeaderInSection(TableView *, int)
{
    return {};
}

QString TableViewDataSource::tableViewTitleForFooterInSection(TableView *, int)
{
    return {};
}

QStringList TableViewDataSource::sectionIndexTitlesForTableView(TableView *)
{
    return {};
}

// Index entries map to sections by position, so entry 3 means section 3; an index that skips
// sections needs an override.
int TableViewDataSource::tableViewSectionForSectionIndexTitleAtIndex(TableView *, const QString &, int index)
{
    return index;
}

bool TableViewDataSource::tableViewCanEditRowAtIndexPath(TableView *, IndexPath)
{
    return true;
}

bool TableViewDataSource::tableViewCanMoveRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

void TableViewDataSource::tableViewMoveRowAtIndexPathToIndexPath(TableView *, IndexPath, IndexPath) {}

void TableViewDataSource::tableViewCommitEditingStyleForRowAtIndexPath(TableView *, EditingStyle, IndexPath)
{}

} // namespace zembo
