#pragma once

#include "platform/foundation/PlistValue.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>

namespace zembo {

// One row of a folder chooser: a bookmark folder node (type 0) or a property-list container
// entry (type 2). A container is named by its path from the top element: dictionary keys
// (QString) and array indexes (int); for bookmark folders the indexes in "Children". A row
// keeps the row of its parent and its own last step. The top container's entry has no name.
struct FolderChoice
{
    PlistValue value;
    QString name;
    bool hasName = false;
    int indent = 0;
    int parent = -1; // row of the containing row; -1 for the top
    QVariant key;    // the step from the parent
};

// What a folder chooser tells its owner; the owner closes the chooser after a pick.
struct FolderChooserControllerDelegate
{
    std::function<void(const FolderChoice &choice, const QVariantList &path)> folderSelected;
};

} // namespace zembo
