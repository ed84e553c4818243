// Thumbnails against ImageMagick: images made at test time in every EXIF orientation, with a
// quadrant colour pattern that shows any wrong turn or mirror.
#include "core/types/ScaleOperation.h"
#include "core/types/ScaleOperationQueue.h"
#include "core/types/ScaleOperationResultsDelegate.h"
#include "core/types/ScreenScale.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace zembo;
using zembo::test::requireTool;
using zembo::test::runTool;

namespace {

class CountingDelegate : public QObject, public ScaleOperationResultsDelegate
{
public:
    explicit CountingDelegate(std::atomic<int> *calls) : m_calls(calls) {}
    void operationFinishedScale(ScaleOperation *) override { m_calls->fetch_add(1); }

private:
    std::atomic<int> *m_calls;
};

class ScaleGuard
{
public:
    explicit ScaleGuard(double scale) { ScreenScale::setMainScreenScale(scale); }
    ~ScaleGuard() { ScreenScale::setMainScreenScale(0); }
};

class ThumbnailTest : public ::testing::Test
{
protected:
    QString file(const QString &name) const { return m_dir.filePath(name); }

    // Runs a tool and fails the test when it does not succeed.
    void tool(const QString &program, const QStringList &args)
    {
        QByteArray out, err;
        ASSERT_EQ(runTool(program, args, &out, {}, &err), 0)
            << program.toStdString() << " " << args.join(' ').toStdString() << ": " << err.toStdString();
    }

    // An 80x40 JPEG: red, green / blue, yellow quadrants.
    void makeQuadrants(const QString &path)
    {
        tool("convert", {"-size",   "40x20", "xc:red",  "-size",    "40x20", "xc:lime", "+append",
                         "(",       "-size", "40x20",   "xc:blue",  "-size", "40x20",   "xc:yellow",
                         "+append", ")",     "-append", "-quality", "98",    path});
    }

    static QImage thumbnail(const QString &path, QSizeF target, std::atomic<int> *calls = nullptr)
    {
        std::atomic<int> local{0};
        CountingDelegate delegate(calls ? calls : &local);
        ScaleOperation op(path, 0, 0, target);
        op.setResultsDelegate(&delegate);
        op.main();
        EXPECT_EQ((calls ? calls : &local)->load(), 1) << "a finished job reports once";
        return op.scaledImage();
    }

    QTemporaryDir m_dir;
};

bool near(QRgb a, QRgb b, int tolerance = 60)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

TEST_F(ThumbnailTest, EveryExifOrientationComesOutLikeImageMagicksUprightPicture)
{
    if (!requireTool("convert") || !requireTool("exiftool"))
        return;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("EXIF orientation " + std::to_string(orientation));
        const QString path = file(QString("q%1.jpg").arg(orientation));
        makeQuadrants(path);
        tool("exiftool",
             {"-q", "-n", QString("-Orientation=%1").arg(orientation), "-overwrite_original", path});
        const QString oraclePath = file(QString("oracle%1.png").arg(orientation));
        tool("convert", {path, "-auto-orient", oraclePath});

        const QImage oracle(oraclePath);
        ASSERT_FALSE(oracle.isNull());
        const QImage thumb = thumbnail(path, QSizeF(32, 32));
        ASSERT_FALSE(thumb.isNull());
        const bool turned = orientation >= 5;
        EXPECT_EQ(thumb.size(), turned ? QSize(16, 32) : QSize(32, 16));
        EXPECT_EQ(oracle.size(), turned ? QSize(40, 80) : QSize(80, 40));

        const QImage expected = oracle.scaled(thumb.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const int w = thumb.width(), h = thumb.height();
        for (const QPoint p : {QPoint(w / 4, h / 4), QPoint(3 * w / 4, h / 4), QPoint(w / 4, 3 * h / 4),
                               QPoint(3 * w / 4, 3 * h / 4)}) {
            EXPECT_TRUE(near(thumb.pixel(p), expected.pixel(p)))
                << "at " << p.x() << "," << p.y() << ": got " << std::hex << thumb.pixel(p) << " expected "
                << expected.pixel(p);
        }
    }
}

TEST_F(ThumbnailTest, SizesFollowTheTargetBoxAndScreenScaleWithoutEnlarging)
{
    if (!requireTool("convert"))
        return;
    struct Case
    {
        QSize source;
        double scale;
        QSize pixels;
        QSizeF points;
    };
    const Case cases[] = {
        {{640, 480}, 2.0, {64, 48}, {32, 24}}, {{640, 480}, 1.0, {32, 24}, {32, 24}},
        {{16, 16}, 2.0, {32, 32}, {16, 16}},   {{16, 16}, 1.0, {16, 16}, {16, 16}},
        {{100, 1000}, 1.0, {3, 32}, {3, 32}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("%1x%2 at scale %3")
                         .arg(c.source.width())
                         .arg(c.source.height())
                         .arg(c.scale)
                         .toStdString());
        const QString path = file(QString("g%1x%2.png").arg(c.source.width()).arg(c.source.height()));
        tool("convert",
             {"-size", QString("%1x%2").arg(c.source.width()).arg(c.source.height()), "xc:gray", path});
        ScaleGuard scale(c.scale);
        const QImage thumb = thumbnail(path, QSizeF(32, 32));
        EXPECT_EQ(thumb.size(), c.pixels);
        EXPECT_EQ(thumb.devicePixelRatio(), c.scale);
        EXPECT_EQ(thumb.deviceIndependentSize(), c.points);
    }
}

TEST_F(ThumbnailTest, TransparencyBecomesWhite)
{
    if (!requireTool("convert"))
        return;
    const QString path = file("half.png");
    tool("convert",
         {"-size", "20x20", "xc:none", "-fill", "red", "-draw", "rectangle 0,0 9,19", "PNG32:" + path});
    const QImage source(path);
    ASSERT_TRUE(source.hasAlphaChannel());
    ASSERT_EQ(qAlpha(source.pixel(15, 10)), 0) << "the fixture must be transparent on the right";

    const QImage thumb = thumbnail(path, QSizeF(32, 32));
    ASSERT_EQ(thumb.size(), QSize(20, 20));
    EXPECT_TRUE(near(thumb.pixel(15, 10), qRgb(255, 255, 255), 2));
    EXPECT_EQ(qAlpha(thumb.pixel(15, 10)), 255);
    EXPECT_TRUE(near(thumb.pixel(4, 10), qRgb(255, 0, 0), 2));
}

TEST_F(ThumbnailTest, AFileThatIsNoImageReportsWithoutResult)
{
    const QString path = file("not-an-image.jpg");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain words, no picture");
    f.close();
    EXPECT_TRUE(thumbnail(path, QSizeF(32, 32)).isNull());
    EXPECT_TRUE(thumbnail(file("missing.png"), QSizeF(32, 32)).isNull());
}

// A FIFO named like a picture, or a link to one, used to block the worker in open() for ever
// (and the queue's destruction behind it); the job now ends at once without a picture. Should
// it block, the test opens the FIFO's other end so that the worker comes back.
TEST_F(ThumbnailTest, FifoAmongThumbnailsNeverBlocksTheWorker)
{
    const QString fifo = file("pipe.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, file("link.png")));
    for (const QString &path : {fifo, file("link.png")}) {
        SCOPED_TRACE(path.toStdString());
        auto job = std::async(std::launch::async, [path] { return thumbnail(path, QSizeF(32, 32)); });
        const bool done = job.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(done);
        if (!done) {
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            job.wait();
            ::close(writer);
        }
        EXPECT_TRUE(job.get().isNull());
    }
}

TEST_F(ThumbnailTest, CancelledJobsAndJobsWhoseDelegateIsGoneNeverCallBack)
{
    if (!requireTool("convert"))
        return;
    const QString path = file("q.jpg");
    makeQuadrants(path);
    std::atomic<int> calls{0};

    // Cancelled before it runs.
    {
        CountingDelegate delegate(&calls);
        ScaleOperation op(path, 0, 0, QSizeF(32, 32));
        op.setResultsDelegate(&delegate);
        op.cancel();
        op.main();
        EXPECT_TRUE(op.scaledImage().isNull());
    }
    // The delegate went away, and the job was cancelled, before the job ran.
    auto op = std::make_shared<ScaleOperation>(path, 0, 0, QSizeF(32, 32));
    {
        auto delegate = std::make_unique<CountingDelegate>(&calls);
        op->setResultsDelegate(delegate.get());
        op->cancel();
    }
    op->main();
    // The delegate went away without cancelling: the guarded reference is empty.
    auto uncancelled = std::make_shared<ScaleOperation>(path, 0, 0, QSizeF(32, 32));
    {
        auto delegate = std::make_unique<CountingDelegate>(&calls);
        uncancelled->setResultsDelegate(delegate.get());
    }
    EXPECT_EQ(uncancelled->resultsDelegate(), nullptr);
    uncancelled->main();
    EXPECT_EQ(calls.load(), 0);

    // A queue cancelled before any job could run reports nothing.
    ScaleOperationQueue queue;
    CountingDelegate delegate(&calls);
    std::vector<std::shared_ptr<ScaleOperation>> jobs;
    for (int i = 0; i < 16; ++i) {
        jobs.push_back(std::make_shared<ScaleOperation>(path, 0, i, QSizeF(32, 32)));
        jobs.back()->setResultsDelegate(&delegate);
        jobs.back()->cancel();
        queue.addOperation(jobs.back());
    }
    queue.cancelAllOperations();
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(60000));
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(ThumbnailTest, QueueRunsJobsOnAsManyThreadsAsCoresAndReportsEach)
{
    if (!requireTool("convert"))
        return;
    const QString path = file("q.jpg");
    makeQuadrants(path);
    std::atomic<int> calls{0};
    CountingDelegate delegate(&calls);
    std::vector<std::shared_ptr<ScaleOperation>> jobs;
    {
        ScaleOperationQueue queue;
        EXPECT_EQ(queue.maxConcurrentOperationCount(), QThread::idealThreadCount());
        for (int i = 0; i < 24; ++i) {
            jobs.push_back(std::make_shared<ScaleOperation>(path, 1, i, QSizeF(32, 32)));
            jobs.back()->setResultsDelegate(&delegate);
            queue.addOperation(jobs.back());
        }
        ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(60000));
    }
    EXPECT_EQ(calls.load(), 24);
    for (const auto &job : jobs)
        EXPECT_EQ(job->scaledImage().size(), QSize(32, 16)) << "row " << job->row();
}
