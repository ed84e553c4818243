#pragma once

namespace zembo {

// What the bookmark editor tells the list that opened it: a node was created.
class EditableBookmarkViewControllerDelegate
{
public:
    virtual ~EditableBookmarkViewControllerDelegate() = default;
    virtual void updateContents() {}
};

} // namespace zembo
