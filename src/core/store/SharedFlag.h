#pragma once

#include <atomic>
#include <memory>

namespace zembo {

// A flag shared between an object and its worker threads. The owner reads and writes it
// like an atomic bool; a worker takes shared ownership with share(), so the flag stays valid
// after its owner is gone and the worker still sees it (a store sets its stop flags when it
// is destroyed and never waits for its workers).
class SharedFlag
{
public:
    explicit SharedFlag(bool value = false) : m_flag(std::make_shared<std::atomic<bool>>(value)) {}
    SharedFlag(const SharedFlag &) = delete;
    SharedFlag &operator=(const SharedFlag &) = delete;

    SharedFlag &operator=(bool value)
    {
        m_flag->store(value);
        return *this;
    }
    operator bool() const { return m_flag->load(); }
    bool load() const { return m_flag->load(); }

    std::shared_ptr<std::atomic<bool>> share() const { return m_flag; }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

} // namespace zembo
