#pragma once

#include "StoreTestSupport.h"
#include "platform/secrets/MemorySecretStore.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zembo::test {

// Saved passwords behind a keyring that is locked: a lookup waits until unlock() (as the real
// one waits for the user), and every lookup made on the main thread is counted (it would
// freeze the window meanwhile; it is answered at once so that the test does not hang).
class SlowKeyringSecretStore : public MemorySecretStore
{
public:
    QList<SecretAttributes> search(const SecretAttributes &query, bool all) override
    {
        wait();
        return MemorySecretStore::search(query, all);
    }
    std::optional<QString> lookup(const SecretAttributes &query) override
    {
        wait();
        return MemorySecretStore::lookup(query);
    }
    // True once a lookup waits off the main thread while the main thread's event loop runs.
    bool waitsWhileTheWindowGoesOn()
    {
        bool ticked = false;
        QTimer::singleShot(0, [&] { ticked = true; });
        return waitFor([&] { return waiting > 0 && ticked; });
    }
    void unlock()
    {
        std::lock_guard lock(m_mutex);
        m_unlocked = true;
        m_changed.notify_all();
    }

    std::atomic<int> waiting{0};
    std::atomic<int> onMainThread{0};

private:
    void wait()
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++onMainThread;
            return;
        }
        std::unique_lock lock(m_mutex);
        ++waiting;
        m_changed.wait(lock, [this] { return m_unlocked; });
        --waiting;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_unlocked = false;
};

} // namespace zembo::test
