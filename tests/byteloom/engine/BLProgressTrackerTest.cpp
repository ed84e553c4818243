#include "BLProgressTracker.h"
#include "BLByteSearchWorker.h"
#include "BLQtMainThreadDispatcher.h"
#include "BLSharedMemoryByteSlice.h"
#include "EngineTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

using namespace byteloom;
using namespace byteloom::test;

namespace {

// Runs the main thread's events until the condition holds, or until a guard against a hang runs
// out: far beyond any honest run, also on a loaded machine.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10 * 60 * 1000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return condition();
}

// A field of /proc/self/status in KiB, or -1.
long statusKiB(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// From here the peak resident size (VmHWM) counts anew.
bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

class Recorder : public BLProgressTrackerDelegate, public BLProgressIndicator
{
public:
    std::vector<double> fractions;
    std::vector<float> shown;
    int finished = 0;
    bool finishedOnMain = false;
    bool updatesOnMain = true;
    std::function<void()> onUpdate;

    void progressTrackerDidChangeProgressTo(BLProgressTracker &, double fraction) override
    {
        fractions.push_back(fraction);
        updatesOnMain = updatesOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
        if (onUpdate)
            onUpdate();
    }
    void progressTrackerDidFinish(BLProgressTracker &) override
    {
        ++finished;
        finishedOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    void setProgressAnimated(float progress, bool) override { shown.push_back(progress); }
};

class BLProgressTrackerTest : public testing::Test
{
protected:
    void SetUp() override { BLQtMainThreadDispatcher::install(); }
};

TEST_F(BLProgressTrackerTest, FractionsTable)
{
    struct Case
    {
        const char *what;
        std::uint64_t total;
        std::vector<std::uint64_t> progressPerUpdate;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"no total: nothing is said, not even at first", 0, {0, 50, 100}, {}},
        {"progress equal to the total", 200, {100, 200}, {0.5, 1.0}},
        {"progress beyond the total is passed on", 100, {150}, {1.5}},
        {"an unchanged fraction is said once", 100, {10, 10, 10, 20}, {0.1, 0.2}},
    };
    for (const Case &c : cases) {
        auto tracker = BLProgressTracker::create();
        auto recorder = std::make_shared<Recorder>();
        tracker->setDelegate(recorder.get());
        tracker->setProgressIndicator(recorder);
        tracker->setMaxProgress(c.total);
        for (const std::uint64_t p : c.progressPerUpdate) {
            tracker->currentProgress = p;
            tracker->updateProgress();
        }
        EXPECT_EQ(recorder->fractions, c.expected) << c.what;
        EXPECT_EQ(recorder->shown.size(), c.expected.size()) << c.what;
    }
}

TEST_F(BLProgressTrackerTest, TimerReportsAWorkersProgressOnTheMainThread)
{
    auto tracker = BLProgressTracker::create();
    Recorder recorder;
    tracker->setDelegate(&recorder);
    tracker->setMaxProgress(1000);
    tracker->beginTrackingProgress();
    // The worker goes on to its next quarter once the main thread's timer has reported.
    std::mutex mutex;
    std::condition_variable reported;
    int updates = 0;
    bool stop = false;
    recorder.onUpdate = [&] {
        {
            std::lock_guard lock(mutex);
            ++updates;
        }
        reported.notify_all();
    };
    std::thread worker([&] {
        for (int quarter = 1; quarter <= 4; ++quarter) {
            std::unique_lock lock(mutex);
            const int seen = updates;
            tracker->currentProgress.store(quarter * 250);
            if (quarter < 4)
                reported.wait(lock, [&] { return stop || updates > seen; });
        }
        tracker->noteFinished();
    });
    EXPECT_TRUE(waitFor([&] { return recorder.finished == 1; }));
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    reported.notify_all();
    worker.join();
    tracker->endTrackingProgress();
    EXPECT_TRUE(recorder.finishedOnMain);
    EXPECT_TRUE(recorder.updatesOnMain);
    ASSERT_GE(recorder.fractions.size(), 2u) << "updates come from the timer while the worker runs";
    EXPECT_TRUE(std::is_sorted(recorder.fractions.begin(), recorder.fractions.end()));

    // No delegate: noteFinished from a worker does nothing anywhere.
    auto quiet = BLProgressTracker::create();
    std::thread([&] { quiet->noteFinished(); }).join();
    QCoreApplication::processEvents();
}

TEST_F(BLProgressTrackerTest, NewerSearchSupersedesTheOlderAndSeesASnapshot)
{
    std::vector<std::uint8_t> bytes(8 << 20, 0);
    bytes[7 << 20] = 0x55;
    bytes[100] = 0x66;
    auto array = arrayWithBytes(bytes);
    auto needle55 = arrayWithBytes({0x55});
    auto needle66 = arrayWithBytes({0x66});
    BLByteSearchWorker worker;
    std::vector<std::pair<int, std::uint64_t>> results;
    worker.startSearch(*array, *needle55, BLRange{0, bytes.size()}, true, [&](std::uint64_t i) {
        results.push_back({1, i});
    });
    worker.startSearch(*array, *needle66, BLRange{0, bytes.size()}, true, [&](std::uint64_t i) {
        results.push_back({2, i});
    });
    // An edit right after the start does not change what the running search reads.
    array->deleteBytesInRange(BLRange{0, 1000});
    ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(results, (std::vector<std::pair<int, std::uint64_t>>{{2, 100}}));
}

// After delivering its result, the worker drops from the cache the file pages the search
// read; small reads (what is shown) keep theirs.
TEST_F(BLProgressTrackerTest, SearchWorkerLeavesNoPagesInTheCache)
{
    TempDir dir;
    if (!pagesCanLeaveTheCache(dir.path()))
        GTEST_SKIP() << "the temporary folder is a tmpfs, whose pages never leave memory";
    const std::size_t size = 8 << 20;
    const std::size_t pages = size / 4096;
    std::mt19937_64 rng(41);
    const std::string path = dir.file("f");
    writeFile(path, randomBytes(size, rng));
    warmCache(path, size);
    auto array = arrayOverFile(BLFileReference::createWithPath(path));
    std::vector<std::uint8_t> shown(4096);
    array->copyBytesRange(shown.data(), BLRange{0, shown.size()});
    EXPECT_GT(residentPages(path, size), pages * 9 / 10) << "small reads keep their pages";

    BLByteSearchWorker worker;
    std::uint64_t found = 0;
    worker.startSearch(*array, *arrayWithBytes(std::vector<std::uint8_t>(16, 0x5A)), BLRange{0, size}, true,
                       [&](std::uint64_t index) { found = index; });
    // A readahead window still under I/O when the pages are dropped stays behind (seen under
    // heavy load: a quarter of the file); most of the file must have left the cache.
    EXPECT_TRUE(waitFor([&] { return found == BLNotFound && residentPages(path, size) < pages / 2; }))
        << "resident pages: " << residentPages(path, size);
}

// A search of a long file range in place maps one step of the file at a time: the process's
// peak resident size grows by about a step, never by the range (a sparse or cached file of
// gigabytes would otherwise become resident all at once). One-byte and Boyer-Moore scans, in
// both directions, for needles the file does not hold.
TEST_F(BLProgressTrackerTest, SearchWorkerMapsOneStepOfALongFileAtATime)
{
    const std::size_t step = 16 << 20; // of the in-place scan
    const std::size_t size = 6 * step + 12345;
    TempDir dir;
    const std::string path = dir.file("f");
    std::mt19937_64 rng(43);
    std::vector<std::uint8_t> bytes = randomBytes(size, rng);
    std::replace(bytes.begin(), bytes.end(), std::uint8_t(0xFF), std::uint8_t(0xFE));
    writeFile(path, bytes);
    bytes = {};
    struct Case
    {
        const char *what;
        std::size_t needleLength;
        bool forwards;
    };
    const Case cases[] = {
        {"one byte forwards", 1, true},
        {"one byte backwards", 1, false},
        {"eight bytes forwards", 8, true},
        {"eight bytes backwards", 8, false},
    };
    for (const Case &c : cases) {
        // In the cache, as a file just read or written is: the scan goes through the mapping.
        warmCache(path, size);
        auto array = arrayOverFile(BLFileReference::createWithPath(path));
        auto needle = arrayWithBytes(std::vector<std::uint8_t>(c.needleLength, 0xFF));
        BLByteSearchWorker worker;
        std::uint64_t found = 0;
        bool delivered = false;
        const long before = statusKiB("VmRSS");
        ASSERT_GT(before, 0);
        ASSERT_TRUE(resetPeakResident());
        worker.startSearch(*array, *needle, BLRange{0, size}, c.forwards, [&](std::uint64_t index) {
            found = index;
            delivered = true;
        });
        ASSERT_TRUE(waitFor([&] { return delivered; })) << c.what;
        const long growthKiB = statusKiB("VmHWM") - before;
        std::printf("search of %zu MiB, %s: peak resident growth %ld KiB\n", size >> 20, c.what, growthKiB);
        EXPECT_EQ(found, BLNotFound) << c.what;
        EXPECT_LT(growthKiB, long(2 * step / 1024)) << c.what;
        EXPECT_GT(growthKiB, long(step / 2 / 1024)) << c.what << ": the scan maps the file's pages";
    }
}

TEST(BLProgressTrackerDeathTest, TimerStateStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    BLQtMainThreadDispatcher::install();
    EXPECT_DEATH(
        {
            auto tracker = BLProgressTracker::create();
            tracker->beginTrackingProgress();
            tracker->beginTrackingProgress();
        },
        "Assertion failed");
    EXPECT_DEATH(BLProgressTracker::create()->endTrackingProgress(), "Assertion failed");
}

} // namespace
