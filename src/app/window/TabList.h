#pragma once

#include <QStringList>
#include <QUrl>

#include <functional>

namespace zembo {

// The saved tab list (`RestoreURLs`, `ActiveTab`, `OverwriteRestoreLocationOnExit`) and how
// opening, closing and browsing tabs keep it: entry i belongs to tab i; entries past the last
// tab are saved locations that could not be reached at start, kept for a later start.
struct SavedTabs
{
    QStringList restoreURLs;
    qint64 activeTab = 0;
    bool overwrite = true;
};

class TabList
{
public:
    // The locations to open at start: the saved entries whose URL passes exists(), in order,
    // at most ToolbarState::kMaximumTabs of them; when none is left, the home folder. The active tab is
    // clamped to the tabs opened. With overwriting on, the saved list becomes the opened one
    // followed by the missing entries (at most ToolbarState::kMaximumTabs entries in all), so that
    // entries and tabs stay aligned and a location out of reach today is restored when it is
    // back; the saved entries stay as they were otherwise.
    struct Restore
    {
        QList<QUrl> tabs;
        QStringList missing;
        int activeTab = 0;
        SavedTabs saved;
    };
    static Restore restore(const SavedTabs &saved, const std::function<bool(const QUrl &)> &exists,
                           const QUrl &homeURL);

    // ActiveTab when it names a tab, else 0.
    static int clampActiveTab(qint64 active, int tabCount);

    // A tab opened at the end: its entry goes after the other tabs' (before the missing
    // ones); a missing entry goes when the list would hold more than the tabs allowed.
    static SavedTabs opened(SavedTabs saved, const QUrl &url, int newTabCount);
    // Tab k of tabCount closed: the tab now at k (the new last one when k was last) becomes
    // current. Nothing changes with one tab or an index outside the list.
    struct Close
    {
        bool closed = false;
        int newCurrent = 0;
        SavedTabs saved;
    };
    static Close closed(const SavedTabs &saved, int tabCount, int k);
    // The current tab k now shows url: its entry is replaced when overwriting is on.
    static SavedTabs browsed(SavedTabs saved, int k, const QUrl &url);
};

} // namespace zembo
