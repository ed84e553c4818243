#include "BLNotificationCenter.h"

#include <vector>

namespace byteloom {

BLNotificationCenter &BLNotificationCenter::defaultCenter()
{
    static BLNotificationCenter center;
    return center;
}

int BLNotificationCenter::addObserver(const std::string &name, Observer observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int token = m_next++;
    m_observers.emplace(token, std::make_pair(name, std::move(observer)));
    return token;
}

void BLNotificationCenter::removeObserver(int token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observers.erase(token);
}

void BLNotificationCenter::post(const BLNotification &notification)
{
    std::vector<std::pair<int, Observer>> matching;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &[token, entry] : m_observers) {
            if (entry.first == notification.name)
                matching.emplace_back(token, entry.second);
        }
    }
    for (const auto &[token, observer] : matching) {
        bool stillObserving;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            stillObserving = m_observers.count(token) != 0;
        }
        if (stillObserving)
            observer(notification);
    }
}

} // namespace byteloom
