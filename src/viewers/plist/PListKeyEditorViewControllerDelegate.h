#pragma once

namespace zembo {

// Told by the item editor after it changed the document.
class PListKeyEditorViewControllerDelegate
{
public:
    virtual ~PListKeyEditorViewControllerDelegate() = default;
    virtual void updateContents() {}
};

} // namespace zembo
