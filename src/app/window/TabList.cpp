/*
 * Keeps the saved list of tab locations in step with the open tabs. Nothing is held between calls:
 * changes are made to a copy, which the caller gets back and hands to the next call. An entry is
 * found by its tab's index alone, so the entries of open tabs must stay ahead of the missing ones.
 */
#include "app/window/TabList.h"

#include "app/window/ToolbarState.h"

#include <algorithm>

namespace zembo {

TabList::Restore TabList::restore(const SavedTabs &saved, const std::function<bool(const QUrl &)> &exists,
                                  const QUrl &homeURL)
{
    Restore r;
    r.saved = saved;
    QStringList working;
    for (const QString &entry : saved.restoreURLs) {
        // No more tabs than the user could have opened; later entries are not even looked at.
        if (r.tabs.size() == ToolbarState::kMaximumTabs)
            break;
        const QUrl url(entry);
        if (!entry.isEmpty() && url.isValid() && exists(url)) {
            r.tabs << url;
            working << entry;
        } else {
            r.missing << entry;
        }
    }
    if (r.tabs.isEmpty()) {
        r.tabs << homeURL;
        working << homeURL.toString();
    }
    r.activeTab = clampActiveTab(saved.activeTab, int(r.tabs.size()));
    r.saved.activeTab = r.activeTab;
    if (saved.overwrite)
        r.saved.restoreURLs =
            (working + r.missing).mid(0, std::max(ToolbarState::kMaximumTabs, int(working.size())));
    return r;
}

int TabList::clampActiveTab(qint64 active, int tabCount)
{
    return active >= 0 && active < tabCount ? int(active) : 0;
}

SavedTabs TabList::opened(SavedTabs saved, const QUrl &url, int newTabCount)
{
    if (saved.overwrite) {
        // With two tabs open and one missing entry behind them, a third tab goes in at index 2 and
        // pushes the missing entry to 3. A list shorter than the tabs gets the entry at its end.
        saved.restoreURLs.insert(std::clamp(newTabCount - 1, 0, int(saved.restoreURLs.size())),
                                 url.toString());
        while (saved.restoreURLs.size() > std::max(ToolbarState::kMaximumTabs, newTabCount))
            saved.restoreURLs.removeLast();
    }
    saved.activeTab = newTabCount - 1;
    return saved;
}

TabList::Close TabList::closed(const SavedTabs &saved, int tabCount, int k)
{
    Close c;
    c.saved = saved;
    if (tabCount < 2 || k < 0 || k >= tabCount)
        return c;
    c.closed = true;
    // Closing tab 1 of three keeps index 1, now the former tab 2; closing tab 2 falls back to 1.
    c.newCurrent = k < tabCount - 1 ? k : k - 1;
    if (saved.overwrite && k < c.saved.restoreURLs.size())
        c.saved.restoreURLs.removeAt(k);
    c.saved.activeTab = c.newCurrent;
    return c;
}

SavedTabs TabList::browsed(SavedTabs saved, int k, const QUrl &url)
{
    if (saved.overwrite && k >= 0 && k < saved.restoreURLs.size() && url.isValid())
        saved.restoreURLs[k] = url.toString();
    return saved;
}

} // namespace zembo
