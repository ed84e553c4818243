#pragma once

#include <QtGlobal>

#include <atomic>

namespace zembo {

// A bound on the bytes of decoded pictures a viewer holds at once; any thread reserves and
// releases.
class DecodeBudget
{
public:
    static constexpr qint64 viewerBytes = qint64(256) * 1024 * 1024;

    explicit DecodeBudget(qint64 bytes) : m_limit(bytes) {}

    // The budget shared by the picture pages of the viewers.
    static DecodeBudget &viewerBudget();

    // Takes the bytes when they fit; false (nothing taken) otherwise.
    bool reserve(qint64 bytes);
    void release(qint64 bytes);
    qint64 used() const { return m_used.load(); }
    qint64 limit() const { return m_limit; }

private:
    const qint64 m_limit;
    std::atomic<qint64> m_used{0};
};

} // namespace zembo
