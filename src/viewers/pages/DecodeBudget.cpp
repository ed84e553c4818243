/*
 * Counts reserved bytes in one atomic number, so threads share a limit without a lock.
 */
#include "viewers/pages/DecodeBudget.h"

namespace zembo {

DecodeBudget &DecodeBudget::viewerBudget()
{
    static DecodeBudget budget(viewerBytes);
    return budget;
}

bool DecodeBudget::reserve(qint64 bytes)
{
    qint64 used = m_used.load();
    // A failed exchange reloads used, so the limit is tested again.
    do {
        if (bytes < 0 || used + bytes > m_limit)
            return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes));
    return true;
}

void DecodeBudget::release(qint64 bytes)
{
    m_used.fetch_sub(bytes);
}

} // namespace zembo
