#pragma once

#include "platform/foundation/PlistValue.h"

#include <QString>

namespace zembo {

class QPProgressHUD;

// What the property-list editor tells the screen that opened it. Everything is optional.
class PropertyListViewControllerDelegate
{
public:
    virtual ~PropertyListViewControllerDelegate() = default;
    // The folder's listing changed (sent when Done closes the editor after a save of a file
    // that needs no upload).
    virtual void directoryUpdated() {}
    // The file at path was saved; a cache copy of a remote file is uploaded again.
    virtual void fileUpdated(const QString &path) { static_cast<void>(path); }
    // Declared for values without an editor of their own; not sent by the level screens.
    virtual void itemSelected(const PlistValue &value) { static_cast<void>(value); }
    // The overlay shown while the file is read or written; null: none.
    virtual QPProgressHUD *progressOverlay() { return nullptr; }
};

} // namespace zembo
