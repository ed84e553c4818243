#pragma once

#include <QString>

namespace byteloom {

// What the hex editor screen may tell its opener. The screen never sends fileUpdated: it
// writes the file in place, and the opener has nothing to upload again.
class HexEditorControllerDelegate
{
public:
    virtual ~HexEditorControllerDelegate() = default;
    virtual void fileUpdated(const QString &path);
};

} // namespace byteloom
