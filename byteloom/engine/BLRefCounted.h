#pragma once

#include "BLAssert.h"

#include <atomic>
#include <cstdint>

namespace byteloom {

// An object with its own atomic owner count, shared between the main thread and workers
// and destroyed exactly once, by the release that drops the last owner.
class BLRefCounted
{
public:
    BLRefCounted() = default;
    BLRefCounted(const BLRefCounted &) = delete;
    BLRefCounted &operator=(const BLRefCounted &) = delete;

    void retain() const { m_rc.fetch_add(1, std::memory_order_acq_rel); }
    void release() const
    {
        const std::uint32_t before = m_rc.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 0)
            delete this;
    }
    // Number of owners.
    std::uint32_t retainCount() const { return m_rc.load(std::memory_order_acquire) + 1; }

protected:
    virtual ~BLRefCounted() = default;

private:
    // Owners minus one: 0 for a new object with one owner.
    mutable std::atomic<std::uint32_t> m_rc{0};
};

// Owning pointer to a BLRefCounted object. Adopting a new object takes over its creation
// reference; copying adds an owner.
template <class T> class BLRef
{
public:
    BLRef() = default;
    BLRef(std::nullptr_t) {}
    // Adopts the creation reference of a freshly made object.
    static BLRef adopt(T *object)
    {
        BLRef r;
        r.m_p = object;
        return r;
    }
    // Takes one more owner on an existing object.
    static BLRef share(T *object)
    {
        if (object)
            object->retain();
        return adopt(object);
    }
    BLRef(const BLRef &other) : m_p(other.m_p)
    {
        if (m_p)
            m_p->retain();
    }
    template <class U> BLRef(const BLRef<U> &other) : m_p(other.get())
    {
        if (m_p)
            m_p->retain();
    }
    BLRef(BLRef &&other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    BLRef &operator=(BLRef other) noexcept
    {
        T *p = m_p;
        m_p = other.m_p;
        other.m_p = p;
        return *this;
    }
    ~BLRef()
    {
        if (m_p)
            m_p->release();
    }
    T *get() const { return m_p; }
    T *operator->() const { return m_p; }
    T &operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    friend bool operator==(const BLRef &a, const BLRef &b) { return a.m_p == b.m_p; }
    friend bool operator==(const BLRef &a, std::nullptr_t) { return a.m_p == nullptr; }

private:
    T *m_p = nullptr;
};

template <class T, class... Args> BLRef<T> BLMake(Args &&...args)
{
    return BLRef<T>::adopt(new T(std::forward<Args>(args)...));
}

} // namespace byteloom
