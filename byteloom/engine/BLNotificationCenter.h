#pragma once

#include <any>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace byteloom {

// Posted before an in-place save writes into a file. object: the BLFileReference of the file;
// user info: the array being saved (const BLByteArray *), the file ranges it will write
// (std::vector<BLRange>, sorted and merged) and a pointer to a bool that is true when the
// save is already cancelled (const bool *).
inline constexpr const char *BLPrepareForChangeInFileNotification = "BLPrepareForChangeInFileNotification";
inline constexpr const char *BLChangeInFileByteArrayKey = "BLChangeInFileByteArrayKey";
inline constexpr const char *BLChangeInFileModifiedRangesKey = "BLChangeInFileModifiedRangesKey";
inline constexpr const char *BLChangeInFileShouldCancelKey = "BLChangeInFileShouldCancelKey";

// The values of a notification by key, in the order first set. Keys are views of the key
// constants (or of strings that outlive the notification). The first four entries are made
// inside the object as they are set, so a notification with a few small values allocates
// nothing and clears no storage it does not use.
class BLNotificationUserInfo
{
public:
    using value_type = std::pair<std::string_view, std::any>;
    using iterator = value_type *;
    using const_iterator = const value_type *;

    BLNotificationUserInfo() noexcept {}
    BLNotificationUserInfo(const BLNotificationUserInfo &other);
    BLNotificationUserInfo &operator=(const BLNotificationUserInfo &other);
    ~BLNotificationUserInfo() { clear(); }

    // The value under key, made empty when the key is new.
    std::any &operator[](std::string_view key);
    // The value under key; std::out_of_range when there is none.
    const std::any &at(std::string_view key) const;
    const_iterator find(std::string_view key) const;
    std::size_t count(std::string_view key) const { return find(key) != end() ? 1 : 0; }

    const_iterator begin() const { return m_spilled.empty() ? inlineEntries() : m_spilled.data(); }
    const_iterator end() const { return begin() + m_size; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void clear();

private:
    static constexpr std::size_t kInlineCount = 4;
    value_type *inlineEntries() { return std::launder(reinterpret_cast<value_type *>(m_inline)); }
    const value_type *inlineEntries() const
    {
        return std::launder(reinterpret_cast<const value_type *>(m_inline));
    }

    // Entries [0, m_size) are alive here until there are more than fit; then every entry
    // lives in m_spilled.
    alignas(value_type) unsigned char m_inline[kInlineCount * sizeof(value_type)];
    std::vector<value_type> m_spilled;
    std::size_t m_size = 0;
};

// Names are views of the notification-name constants (or of strings that outlive the
// notification).
struct BLNotification
{
    std::string_view name;
    const void *object = nullptr;
    BLNotificationUserInfo userInfo;
};

// Observers by notification name, called synchronously on the posting thread in the order
// they were added. Observers may add and remove observers while they are called: one added
// during a post is called from the next post on, one removed during a post is not called by
// it any more. A post allocates nothing and copies no observer.
class BLNotificationCenter
{
public:
    using Observer = std::function<void(const BLNotification &)>;

    static BLNotificationCenter &defaultCenter();

    int addObserver(std::string_view name, Observer observer);
    void removeObserver(int token);
    void post(const BLNotification &notification);

private:
    struct Entry
    {
        Entry(int t, Observer o) : token(t), observer(std::move(o)) {}
        const int token;
        const Observer observer;
        std::atomic<bool> removed{false};
    };
    using EntryList = std::vector<std::shared_ptr<Entry>>;

    std::mutex m_mutex;
    // The observers of each name. A list is never changed once made: adding or removing
    // makes a new one, so a post goes through the list it found without holding the lock.
    std::map<std::string, std::shared_ptr<const EntryList>, std::less<>> m_observersByName;
    std::map<int, std::string> m_nameOfToken;
    int m_next = 1;
};

} // namespace byteloom
