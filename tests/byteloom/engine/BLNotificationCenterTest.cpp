#include "BLNotificationCenter.h"
#include "BLRange.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace byteloom;

namespace {

constexpr const char *kName = "BLNotificationCenterTestNotification";
constexpr const char *kOtherName = "BLNotificationCenterTestOtherNotification";

// Observers that change the observer list while a post calls them: one removed by an earlier
// observer of the same post is not called by it, one added is called from the next post on,
// one that removes itself is called no more; the order is the order of adding throughout.
TEST(BLNotificationCenter, ObserversAddedOrRemovedDuringAPost)
{
    BLNotificationCenter center;
    std::vector<std::string> calls;
    int posts = 0;
    int second = 0;
    int third = 0;
    int added = 0;
    const int first = center.addObserver(kName, [&](const BLNotification &) {
        calls.push_back("first");
        if (second) {
            center.removeObserver(second);
            second = 0;
            added = center.addObserver(kName, [&](const BLNotification &) { calls.push_back("added"); });
        }
    });
    second = center.addObserver(kName, [&](const BLNotification &) { calls.push_back("second"); });
    third = center.addObserver(kName, [&](const BLNotification &) {
        calls.push_back("third");
        if (posts == 2) {
            center.removeObserver(third);
            third = 0;
        }
    });
    const int other =
        center.addObserver(kOtherName, [&](const BLNotification &) { calls.push_back("other"); });

    BLNotification notification;
    notification.name = kName;
    posts = 1;
    center.post(notification);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    calls.clear();
    posts = 2;
    center.post(notification);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third", "added"}));
    calls.clear();
    posts = 3;
    center.post(notification);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
    calls.clear();

    // Names are compared by their characters, not by where they are stored.
    const std::string otherName(kOtherName);
    notification.name = otherName;
    center.post(notification);
    EXPECT_EQ(calls, std::vector<std::string>{"other"});
    calls.clear();

    for (const int token : {first, added, other})
        center.removeObserver(token);
    center.removeObserver(other); // a second removal does nothing
    notification.name = kName;
    center.post(notification);
    EXPECT_TRUE(calls.empty());
    center.addObserver(kName, [&](const BLNotification &) { calls.push_back("new"); });
    center.post(notification);
    EXPECT_EQ(calls, std::vector<std::string>{"new"});
}

// Values by key, inside the notification up to four and beyond, seen by an observer as set.
TEST(BLNotificationCenter, UserInfoKeepsEveryValueByKey)
{
    BLNotification notification;
    notification.name = kName;
    const std::vector<std::string> keys{"a", "b", "c", "d", "e", "f"};
    for (std::size_t count = 0; count <= keys.size(); ++count) {
        SCOPED_TRACE(count);
        BLNotificationUserInfo info;
        for (std::size_t i = 0; i < count; ++i)
            info[keys[i]] = static_cast<std::uint32_t>(i);
        if (count > 1)
            info[keys[1]] = std::vector<BLRange>{{7, 8}}; // set again: replaced, order kept
        notification.userInfo = info;
        ASSERT_EQ(notification.userInfo.size(), count);
        std::size_t i = 0;
        for (const auto &[key, value] : notification.userInfo) {
            EXPECT_EQ(key, keys[i]);
            if (i == 1)
                EXPECT_EQ(std::any_cast<const std::vector<BLRange> &>(value), (std::vector<BLRange>{{7, 8}}));
            else
                EXPECT_EQ(std::any_cast<std::uint32_t>(value), i);
            ++i;
        }
        EXPECT_EQ(notification.userInfo.find("g"), notification.userInfo.end());
        EXPECT_EQ(notification.userInfo.count("g"), 0u);
        EXPECT_THROW(notification.userInfo.at("g"), std::out_of_range);
    }

    BLNotificationCenter center;
    int seen = 0;
    center.addObserver(kName, [&](const BLNotification &n) {
        EXPECT_EQ(n.object, &seen);
        EXPECT_EQ(std::any_cast<std::uint32_t>(n.userInfo.at("f")), 5u);
        ++seen;
    });
    notification.object = &seen;
    center.post(notification);
    EXPECT_EQ(seen, 1);
}

} // namespace
