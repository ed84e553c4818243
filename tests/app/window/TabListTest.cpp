/*
 * Checks how a saved list of tab locations changes when tabs are restored, opened, closed and
 * browsed. The functions take a SavedTabs value and return the changed one, so no window is needed
 * and one result can be fed into the next call. Restoring asks a callback which locations exist:
 * those found become tabs, and the missing ones are kept behind them as far as eight entries
 * allow. With overwriting off, the stored URLs come back untouched.
 */
#include "app/window/TabList.h"

#include <gtest/gtest.h>

using zembo::SavedTabs;
using zembo::TabList;

namespace {
const QUrl kHome("file:///home/u/");
// Stands in for the file system: a location counts as missing when its path contains "missing", so
// "missing1" to "missing7" do too.
bool existsUnlessMissing(const QUrl &url)
{
    return !url.path().contains("missing");
}
} // namespace

TEST(TabList, RestoreSkipsMissingAndClampsActiveTab)
{
    // The first three fields are the input to restore; the last three are the tabs, the active tab
    // and the list expected from it.
    struct Case
    {
        QStringList saved;
        qint64 active;
        bool overwrite;
        QList<QUrl> tabs;
        int activeTab;
        QStringList stored;
    };
    // The active index counts restored tabs, not saved entries: in the first row 1 means b,
    // although the missing entry has index 1 in the saved list. An index out of range gives 0 and
    // not the nearest tab, as 5 and -3 show. In the row of nine entries, two tabs leave room for
    // six missing ones, so missing7 is dropped.
    const Case cases[] = {
        {{"file:///a/", "file:///missing/", "file:///b/"},
         1,
         true,
         {QUrl("file:///a/"), QUrl("file:///b/")},
         1,
         {"file:///a/", "file:///b/", "file:///missing/"}},
        {{"file:///a/", "file:///missing/", "file:///b/"},
         5,
         true,
         {QUrl("file:///a/"), QUrl("file:///b/")},
         0,
         {"file:///a/", "file:///b/", "file:///missing/"}},
        {{"file:///missing/"}, 0, true, {kHome}, 0, {kHome.toString(), "file:///missing/"}},
        // Missing entries stay after the tabs' own, eight entries in all.
        {{"file:///missing1/", "file:///missing2/", "file:///missing3/", "file:///missing4/", "file:///a/",
          "file:///missing5/", "file:///missing6/", "file:///missing7/", "file:///b/"},
         0,
         true,
         {QUrl("file:///a/"), QUrl("file:///b/")},
         0,
         {"file:///a/", "file:///b/", "file:///missing1/", "file:///missing2/", "file:///missing3/",
          "file:///missing4/", "file:///missing5/", "file:///missing6/"}},
        {{}, -3, true, {kHome}, 0, {kHome.toString()}},
        // Overwriting off: the saved list stays as it was.
        {{"file:///missing/", "file:///a/"},
         0,
         false,
         {QUrl("file:///a/")},
         0,
         {"file:///missing/", "file:///a/"}},
    };
    for (const Case &c : cases) {
        const auto r =
            TabList::restore(SavedTabs{c.saved, c.active, c.overwrite}, existsUnlessMissing, kHome);
        EXPECT_EQ(r.tabs, c.tabs);
        EXPECT_EQ(r.activeTab, c.activeTab);
        EXPECT_EQ(r.saved.restoreURLs, c.stored);
        // The stored index is the corrected one, equal to the one returned for the window.
        EXPECT_EQ(r.saved.activeTab, c.activeTab);
    }
}

TEST(TabList, ClosingFirstMiddleAndLastTab)
{
    const SavedTabs three{{"file:///0/", "file:///1/", "file:///2/"}, 1, true};
    struct Case
    {
        int k;
        bool closed;
        int current;
        QStringList left;
    };
    // Closing 0 or 1 leaves the current index at the closed position, where the next tab has moved
    // up. Closing 2, the last, gives 1, the highest index left. Indexes 3 and -1 name no tab and
    // are refused.
    const Case cases[] = {
        {0, true, 0, {"file:///1/", "file:///2/"}},
        {1, true, 1, {"file:///0/", "file:///2/"}},
        {2, true, 1, {"file:///0/", "file:///1/"}},
        {3, false, 0, {"file:///0/", "file:///1/", "file:///2/"}},
        {-1, false, 0, {"file:///0/", "file:///1/", "file:///2/"}},
    };
    for (const Case &c : cases) {
        const auto r = TabList::closed(three, 3, c.k);
        EXPECT_EQ(r.closed, c.closed) << c.k;
        // For refused calls the 0 in `current` is only a filler and is not compared, but the list
        // must still be unchanged.
        if (c.closed) {
            EXPECT_EQ(r.newCurrent, c.current) << c.k;
            EXPECT_EQ(r.saved.activeTab, c.current);
        }
        EXPECT_EQ(r.saved.restoreURLs, c.left) << c.k;
    }
    // The only tab cannot be closed, although its index is valid.
    EXPECT_FALSE(TabList::closed(SavedTabs{{"file:///0/"}, 0, true}, 1, 0).closed);
}

TEST(TabList, OverwriteOffKeepsTheSavedList)
{
    const SavedTabs off{{"file:///0/", "file:///1/"}, 0, false};
    EXPECT_EQ(TabList::opened(off, QUrl("file:///n/"), 3).restoreURLs, off.restoreURLs);
    // The count passed to opened includes the new tab, so 3 makes index 2 active. The index is
    // updated even with overwriting off; only the URLs stay.
    EXPECT_EQ(TabList::opened(off, QUrl("file:///n/"), 3).activeTab, 2);
    // Here the count is the one before closing: two tabs, of which the first goes.
    EXPECT_EQ(TabList::closed(off, 2, 0).saved.restoreURLs, off.restoreURLs);
    EXPECT_EQ(TabList::browsed(off, 1, QUrl("file:///x/")).restoreURLs, off.restoreURLs);

    const SavedTabs on{{"file:///0/", "file:///1/"}, 0, true};
    EXPECT_EQ(TabList::opened(on, QUrl("file:///n/"), 3).restoreURLs,
              (QStringList{"file:///0/", "file:///1/", "file:///n/"}));
    EXPECT_EQ(TabList::browsed(on, 1, QUrl("file:///x/")).restoreURLs,
              (QStringList{"file:///0/", "file:///x/"}));
    // Index 2 is past the two entries, so nothing is replaced or appended.
    EXPECT_EQ(TabList::browsed(on, 2, QUrl("file:///x/")).restoreURLs, on.restoreURLs);
}

// A location missing at start keeps its entry after the tabs': opening, closing and browsing
// tabs work on the tabs' entries, and a new tab past the eighth entry pushes the last one out.
TEST(TabList, MissingEntriesStayBehindTheTabs)
{
    const SavedTabs two{{"file:///0/", "file:///1/", "file:///missing/"}, 0, true};
    // The count of 3 shows where the tabs' entries end: the new one goes in at index 2, ahead of
    // the missing entry.
    EXPECT_EQ(TabList::opened(two, QUrl("file:///n/"), 3).restoreURLs,
              (QStringList{"file:///0/", "file:///1/", "file:///n/", "file:///missing/"}));
    EXPECT_EQ(TabList::closed(two, 2, 1).saved.restoreURLs, (QStringList{"file:///0/", "file:///missing/"}));
    EXPECT_EQ(TabList::browsed(two, 1, QUrl("file:///x/")).restoreURLs,
              (QStringList{"file:///0/", "file:///x/", "file:///missing/"}));

    // Seven tabs and one missing entry fill all eight places. The new tab takes index 7, and the
    // missing entry, now ninth, falls off.
    QStringList seven;
    for (int i = 0; i < 7; ++i)
        seven << QStringLiteral("file:///%1/").arg(i);
    const SavedTabs full{seven + QStringList{"file:///missing/"}, 0, true};
    EXPECT_EQ(TabList::opened(full, QUrl("file:///n/"), 8).restoreURLs, seven + QStringList{"file:///n/"});

    // Two starts: the entry stays while its folder is away and opens once it is back.
    const auto first = TabList::restore(two, existsUnlessMissing, kHome);
    // Feeding the first result back in must give the same list, so repeated starts neither lose
    // nor reorder the missing entry.
    const auto second = TabList::restore(first.saved, existsUnlessMissing, kHome);
    EXPECT_EQ(second.saved.restoreURLs, two.restoreURLs);
    const auto back = TabList::restore(
        second.saved, [](const QUrl &) { return true; }, kHome);
    EXPECT_EQ(back.tabs, (QList<QUrl>{QUrl("file:///0/"), QUrl("file:///1/"), QUrl("file:///missing/")}));
}

// Nine saved entries gave nine tabs and 3,000 a start of most of a minute: no more than eight
// tabs are restored, like every other way of opening one, and entries past the eighth tab are
// not looked at. Missing entries do not count towards the eight.
TEST(TabList, RestoredTabListCappedAtEight)
{
    QStringList saved{"file:///missing/"};
    for (int i = 0; i < 3000; ++i)
        saved << QStringLiteral("file:///t%1/").arg(i);
    // Counts the calls of the callback, which shows how far into the 3,001 entries restore goes.
    int looked = 0;
    const auto exists = [&](const QUrl &url) {
        ++looked;
        return existsUnlessMissing(url);
    };
    for (const bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite);
        looked = 0;
        const auto r = TabList::restore(SavedTabs{saved, 7, overwrite}, exists, kHome);
        ASSERT_EQ(r.tabs.size(), 8);
        EXPECT_EQ(r.tabs.first(), QUrl("file:///t0/"));
        EXPECT_EQ(r.tabs.last(), QUrl("file:///t7/"));
        EXPECT_EQ(r.activeTab, 7);
        // One look for the missing entry and eight for t0 to t7; the search ends as soon as the
        // eighth tab is found.
        EXPECT_EQ(looked, 9);
        // Eight tabs take all the places, so with overwriting on the missing entry is dropped and
        // t0 to t7 remain. With it off, all 3,001 entries stay.
        EXPECT_EQ(r.saved.restoreURLs, overwrite ? saved.mid(1, 8) : saved);
    }
}
