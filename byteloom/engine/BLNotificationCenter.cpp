/*
 * Delivers notifications to the observers registered under their name, and stores the values they
 * carry. Adding or removing an observer replaces that name's list under m_mutex, while a post
 * takes a reference to the current list and walks it unlocked. The lists share their entries, so
 * the removed flag set through a new list is also seen by a post still walking an old one.
 */
#include "BLNotificationCenter.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace byteloom {

BLNotificationUserInfo::BLNotificationUserInfo(const BLNotificationUserInfo &other)
{
    for (const value_type &entry : other)
        (*this)[entry.first] = entry.second;
}

BLNotificationUserInfo &BLNotificationUserInfo::operator=(const BLNotificationUserInfo &other)
{
    // Without this check, clear() would destroy the entries about to be copied.
    if (this != &other) {
        clear();
        for (const value_type &entry : other)
            (*this)[entry.first] = entry.second;
    }
    return *this;
}

void BLNotificationUserInfo::clear()
{
    // Only one storage holds live entries at a time: once m_spilled is in use, the inline ones
    // have already been destroyed. Emptying m_spilled makes the inline storage current again.
    if (m_spilled.empty())
        std::destroy_n(inlineEntries(), m_size);
    else
        m_spilled.clear();
    m_size = 0;
}

std::any &BLNotificationUserInfo::operator[](std::string_view key)
{
    value_type *const first = m_spilled.empty() ? inlineEntries() : m_spilled.data();
    for (value_type *entry = first; entry != first + m_size; ++entry)
        if (entry->first == key)
            return entry->second;
    if (m_spilled.empty() && m_size < kInlineCount) {
        value_type *entry = ::new (static_cast<void *>(first + m_size)) value_type(key, std::any());
        ++m_size;
        return entry->second;
    }
    // The fifth new key gets here: the four inline entries move to m_spilled in order and their
    // remains are destroyed. This, and later growth of m_spilled, invalidates references and
    // iterators handed out before.
    if (m_spilled.empty()) {
        m_spilled.reserve(2 * kInlineCount);
        for (std::size_t i = 0; i < m_size; ++i)
            m_spilled.push_back(std::move(first[i]));
        std::destroy_n(first, m_size);
    }
    m_spilled.emplace_back(key, std::any());
    ++m_size;
    return m_spilled.back().second;
}

const std::any &BLNotificationUserInfo::at(std::string_view key) const
{
    const const_iterator it = find(key);
    if (it == end())
        throw std::out_of_range("no user info under " + std::string(key));
    return it->second;
}

BLNotificationUserInfo::const_iterator BLNotificationUserInfo::find(std::string_view key) const
{
    return std::find_if(begin(), end(), [key](const value_type &entry) { return entry.first == key; });
}

BLNotificationCenter &BLNotificationCenter::defaultCenter()
{
    static BLNotificationCenter center;
    return center;
}

int BLNotificationCenter::addObserver(std::string_view name, Observer observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int token = m_next++;
    auto it = m_observersByName.find(name);
    if (it == m_observersByName.end())
        it = m_observersByName.emplace(std::string(name), nullptr).first;
    // Copies the pointers, not the entries; a post in progress keeps the old list.
    auto list = it->second ? std::make_shared<EntryList>(*it->second) : std::make_shared<EntryList>();
    list->push_back(std::make_shared<Entry>(token, std::move(observer)));
    it->second = std::move(list);
    m_nameOfToken.emplace(token, it->first);
    return token;
}

void BLNotificationCenter::removeObserver(int token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto named = m_nameOfToken.find(token);
    if (named == m_nameOfToken.end())
        return;
    // Looked up before the erase below, which destroys the name that named->second holds.
    const auto it = m_observersByName.find(named->second);
    m_nameOfToken.erase(named);
    if (it == m_observersByName.end())
        return;
    auto list = std::make_shared<EntryList>();
    list->reserve(it->second->size());
    for (const std::shared_ptr<Entry> &entry : *it->second) {
        // Dropping the entry from the new list is not enough: a running post may hold the old one,
        // and checks this flag before each call. A call already under way on another thread is not
        // waited for.
        if (entry->token == token)
            entry->removed.store(true, std::memory_order_release);
        else
            list->push_back(entry);
    }
    if (list->empty())
        m_observersByName.erase(it);
    else
        it->second = std::move(list);
}

void BLNotificationCenter::post(const BLNotification &notification)
{
    std::shared_ptr<const EntryList> observers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_observersByName.find(notification.name);
        if (it == m_observersByName.end())
            return;
        // The lock ends with this block, so that observers can add or remove observers without
        // locking m_mutex twice.
        observers = it->second;
    }
    for (const std::shared_ptr<Entry> &entry : *observers)
        if (!entry->removed.load(std::memory_order_acquire))
            entry->observer(notification);
}

} // namespace byteloom
