#pragma once

#include <QString>

namespace zembo {

// Keeps the session from going idle (screen saver, locking) while the object lives, through
// org.freedesktop.ScreenSaver's Inhibit on the session bus; does nothing without one.
class IdleInhibitor
{
public:
    explicit IdleInhibitor(const QString &reason);
    ~IdleInhibitor();
    IdleInhibitor(const IdleInhibitor &) = delete;
    IdleInhibitor &operator=(const IdleInhibitor &) = delete;
    bool isActive() const { return m_cookie != 0; }

private:
    unsigned m_cookie = 0;
};

} // namespace zembo
