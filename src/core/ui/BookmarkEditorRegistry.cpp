/*
 * Keeps a single editor factory in a function-local static that starts empty on first use, so
 * registering works at any point of start-up and a later registration replaces the earlier.
 */
#include "core/ui/BookmarkEditorRegistry.h"

namespace zembo {

namespace {

BookmarkEditorRegistry::Factory &factory()
{
    static BookmarkEditorRegistry::Factory registered;
    return registered;
}

} // namespace

void BookmarkEditorRegistry::registerEditor(Factory f)
{
    factory() = std::move(f);
}

bool BookmarkEditorRegistry::available()
{
    return bool(factory());
}

Screen *BookmarkEditorRegistry::editorForNewBookmark(const QUrl &url, const QString &title)
{
    return factory() ? factory()(url, title) : nullptr;
}

} // namespace zembo
