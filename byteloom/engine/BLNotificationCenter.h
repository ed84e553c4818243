#pragma once

#include <any>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace byteloom {

// Posted before an in-place save writes into a file. object: the BLFileReference of the file;
// user info: the array being saved (const BLByteArray *), the file ranges it will write
// (std::vector<BLRange>, sorted and merged) and a pointer to a bool that is true when the
// save is already cancelled (const bool *).
inline constexpr const char *BLPrepareForChangeInFileNotification = "BLPrepareForChangeInFileNotification";
inline constexpr const char *BLChangeInFileByteArrayKey = "BLChangeInFileByteArrayKey";
inline constexpr const char *BLChangeInFileModifiedRangesKey = "BLChangeInFileModifiedRangesKey";
inline constexpr const char *BLChangeInFileShouldCancelKey = "BLChangeInFileShouldCancelKey";

struct BLNotification
{
    std::string name;
    const void *object = nullptr;
    std::map<std::string, std::any> userInfo;
};

// Observers by notification name, called synchronously on the posting thread.
class BLNotificationCenter
{
public:
    using Observer = std::function<void(const BLNotification &)>;

    static BLNotificationCenter &defaultCenter();

    int addObserver(const std::string &name, Observer observer);
    void removeObserver(int token);
    void post(const BLNotification &notification);

private:
    std::mutex m_mutex;
    std::map<int, std::pair<std::string, Observer>> m_observers;
    int m_next = 1;
};

} // namespace byteloom
