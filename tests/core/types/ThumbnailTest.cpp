// Thumbnails against ImageMagick: images made at test time in every EXIF orientation, with a
// quadrant colour pattern that shows any wrong turn or mirror.
#include "core/types/Manipulation.h"
#include "core/types/ScaleOperation.h"
#include "core/types/ScaleOperationQueue.h"
#include "core/types/ScaleOperationResultsDelegate.h"
#include "core/types/ScreenScale.h"
#include "support/Guard.h"
#include "support/TestSupport.h"

#include <QDir>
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

// Counts reports in a counter owned by the test, which can therefore still be read after the
// delegate is gone. The counter is atomic because jobs in a queue report from several threads.
// Being a QObject lets a job's guarded reference turn null when the delegate is destroyed.
class CountingDelegate : public QObject, public ScaleOperationResultsDelegate
{
public:
    explicit CountingDelegate(std::atomic<int> *calls) : m_calls(calls) {}
    void operationFinishedScale(ScaleOperation *) override { m_calls->fetch_add(1); }

private:
    std::atomic<int> *m_calls;
};

// Holds a process-wide screen scale for one scope and sets it to 0 at the end, also when an ASSERT
// leaves the test early. The previous value isn't kept, so guards must not be nested.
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
        // The ASSERT leaves just this helper. After a failed tool the test goes on without the
        // file and fails at its next checks.
        ASSERT_EQ(runTool(program, args, &out, {}, &err), 0)
            << program.toStdString() << " " << args.join(' ').toStdString() << ": " << err.toStdString();
    }

    // An 80x40 JPEG: red, green / blue, yellow quadrants.
    void makeQuadrants(const QString &path)
    {
        // +append joins two 40x20 fields side by side, the parentheses do the same for the lower
        // row, and -append stacks both rows to 80x40. The high quality keeps the colours close to
        // the pure ones.
        tool("convert", {"-size",   "40x20", "xc:red",  "-size",    "40x20", "xc:lime", "+append",
                         "(",       "-size", "40x20",   "xc:blue",  "-size", "40x20",   "xc:yellow",
                         "+append", ")",     "-append", "-quality", "98",    path});
    }

    // Runs one job on the calling thread, without a queue, and returns its picture. It also checks
    // that the job reported exactly once, with or without a result; a counter passed in must
    // therefore start at 0.
    static QImage thumbnail(const QString &path, QSizeF target, std::atomic<int> *calls = nullptr)
    {
        std::atomic<int> local{0};
        // Declared before the job, so the delegate outlives it and can be called throughout
        // main().
        CountingDelegate delegate(calls ? calls : &local);
        ScaleOperation op(path, 0, 0, target);
        op.setResultsDelegate(&delegate);
        op.main();
        EXPECT_EQ((calls ? calls : &local)->load(), 1) << "a finished job reports once";
        return op.scaledImage();
    }

    // A smooth four-corner gradient of the size, so resampling filters differ only slightly.
    void makeGradient(const QString &path, QSize size)
    {
        // Corner points are pixel positions counted from 0, so a 300x200 picture has its last
        // corner at 299,199.
        const int r = size.width() - 1, b = size.height() - 1;
        tool("convert",
             {"-size", QString("%1x%2").arg(size.width()).arg(size.height()), "xc:", "-sparse-color",
              "Bilinear", QString("0,0 red %1,0 lime 0,%2 blue %1,%2 yellow").arg(r).arg(b), path});
    }

    QTemporaryDir m_dir;
};

// Mean difference per channel (0..255) of two pictures of the same size; 255 when they differ in size.
double meanDifference(const QImage &a, const QImage &b)
{
    // 255 is the largest possible mean, so pictures of different sizes fail any limit used here.
    // The null check also covers two null pictures, whose equal sizes would otherwise lead to a
    // division by zero.
    if (a.size() != b.size() || a.isNull())
        return 255;
    // One common format makes the channels comparable whatever format each picture was loaded in.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
        }
    return sum / (4.0 * x.width() * x.height());
}

// Compares each colour channel on its own and leaves alpha out. The default tolerance of 60 allows
// for JPEG and resampling losses, while the pure test colours differ by 255 in at least one
// channel.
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
        // A new file for each turn, since the next step writes the orientation tag into it without
        // changing the pixels.
        makeQuadrants(path);
        tool("exiftool",
             {"-q", "-n", QString("-Orientation=%1").arg(orientation), "-overwrite_original", path});
        const QString oraclePath = file(QString("oracle%1.png").arg(orientation));
        // ImageMagick applies the tag and writes an upright PNG, which serves as the expected
        // picture.
        tool("convert", {path, "-auto-orient", oraclePath});

        const QImage oracle(oraclePath);
        ASSERT_FALSE(oracle.isNull());
        const QImage thumb = thumbnail(path, QSizeF(32, 32));
        ASSERT_FALSE(thumb.isNull());
        // Orientations 5 to 8 include a quarter turn and swap the sides: 80x40 becomes 40x80
        // upright, and the thumbnail 16x32 instead of 32x16.
        const bool turned = orientation >= 5;
        EXPECT_EQ(thumb.size(), turned ? QSize(16, 32) : QSize(32, 16));
        EXPECT_EQ(oracle.size(), turned ? QSize(40, 80) : QSize(80, 40));

        const QImage expected = oracle.scaled(thumb.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const int w = thumb.width(), h = thumb.height();
        // Probes the middle of each quadrant, for 32x16 the points 8,4 and 24,4 and 8,12 and
        // 24,12. Near the borders the colours blend, and different filters would give different
        // values.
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
    // The box is in points. At scale 2 it holds 64 pixels, so 640x480 shrinks by 0.1 to 64x48
    // pixels, or 32x24 points. A 16x16 source keeps its 16 points and so gets 32 pixels at scale
    // 2. For 100x1000 the factor is 0.032, and the width of 3.2 becomes 3.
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
        // Set before the job runs, because the job's size in pixels and the ratio stored in the
        // picture both depend on it.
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
    // Red covers columns 0 to 9 and the rest stays transparent. The PNG32: prefix makes
    // ImageMagick write an alpha channel.
    tool("convert",
         {"-size", "20x20", "xc:none", "-fill", "red", "-draw", "rectangle 0,0 9,19", "PNG32:" + path});
    const QImage source(path);
    ASSERT_TRUE(source.hasAlphaChannel());
    ASSERT_EQ(qAlpha(source.pixel(15, 10)), 0) << "the fixture must be transparent on the right";

    const QImage thumb = thumbnail(path, QSizeF(32, 32));
    // The 20x20 source is smaller than the box and isn't enlarged, so the probe points below are
    // those of the source.
    ASSERT_EQ(thumb.size(), QSize(20, 20));
    EXPECT_TRUE(near(thumb.pixel(15, 10), qRgb(255, 255, 255), 2));
    // near() doesn't look at alpha, so white that is still transparent would pass the line above;
    // this check rules it out.
    EXPECT_EQ(qAlpha(thumb.pixel(15, 10)), 255);
    EXPECT_TRUE(near(thumb.pixel(4, 10), qRgb(255, 0, 0), 2));
}

// Covers a file whose suffix promises a JPEG and a path with no file. In both cases the helper
// also demands one report, so a waiting view learns that the job is over.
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
    // Opening a FIFO for reading blocks until a writer opens it, and here there is none.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, file("link.png")));
    for (const QString &path : {fifo, file("link.png")}) {
        SCOPED_TRACE(path.toStdString());
        // The job runs on its own thread, so the test can stop waiting for it. The path is copied
        // into the lambda and doesn't depend on the loop variable.
        auto job = std::async(std::launch::async, [path] { return thumbnail(path, QSizeF(32, 32)); });
        const bool done =
            job.wait_for(std::chrono::milliseconds(zembo::test::kGuardMs)) == std::future_status::ready;
        EXPECT_TRUE(done);
        if (!done) {
            // With O_NONBLOCK this open succeeds when a reader is waiting and fails at once when
            // there is none, so the test itself can't hang here. It wakes a worker stuck in
            // open().
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            // The future of std::async waits for its thread when destroyed, so a stuck job has to
            // be brought to its end before the test can finish.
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
        // main() is called by hand on the cancelled job: it has to notice the flag itself, since
        // no queue is there to skip it.
        op.main();
        EXPECT_TRUE(op.scaledImage().isNull());
    }
    // The delegate went away, and the job was cancelled, before the job ran.
    auto op = std::make_shared<ScaleOperation>(path, 0, 0, QSizeF(32, 32));
    {
        auto delegate = std::make_unique<CountingDelegate>(&calls);
        op->setResultsDelegate(delegate.get());
        // Cancelled while the delegate still exists; the delegate is destroyed at the end of this
        // block, and the job runs after it.
        op->cancel();
    }
    op->main();
    // The delegate went away without cancelling: the guarded reference is empty.
    auto uncancelled = std::make_shared<ScaleOperation>(path, 0, 0, QSizeF(32, 32));
    {
        auto delegate = std::make_unique<CountingDelegate>(&calls);
        uncancelled->setResultsDelegate(delegate.get());
    }
    // Reads null and not a dangling pointer, so the job that follows finds no one to report to.
    EXPECT_EQ(uncancelled->resultsDelegate(), nullptr);
    uncancelled->main();
    EXPECT_EQ(calls.load(), 0);

    // A queue cancelled before any job could run reports nothing.
    ScaleOperationQueue queue;
    // One delegate serves all jobs below and stays alive, so a count of 0 is due to the cancelling
    // and not to a missing receiver.
    CountingDelegate delegate(&calls);
    std::vector<std::shared_ptr<ScaleOperation>> jobs;
    for (int i = 0; i < 16; ++i) {
        jobs.push_back(std::make_shared<ScaleOperation>(path, 0, i, QSizeF(32, 32)));
        jobs.back()->setResultsDelegate(&delegate);
        // Each job is cancelled before it is added. Cancelling it afterwards would race with a
        // worker that might already have started it.
        jobs.back()->cancel();
        queue.addOperation(jobs.back());
    }
    queue.cancelAllOperations();
    // The limit of 60000 milliseconds turns a hanging queue into a failed test.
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
    // The test shares ownership of the jobs with the queue, so their pictures can be read after
    // the queue is destroyed.
    std::vector<std::shared_ptr<ScaleOperation>> jobs;
    {
        // The queue lives in a block of its own and is gone before the results are read.
        ScaleOperationQueue queue;
        EXPECT_EQ(queue.maxConcurrentOperationCount(), QThread::idealThreadCount());
        for (int i = 0; i < 24; ++i) {
            jobs.push_back(std::make_shared<ScaleOperation>(path, 1, i, QSizeF(32, 32)));
            jobs.back()->setResultsDelegate(&delegate);
            queue.addOperation(jobs.back());
        }
        // Without this wait the count and the pictures could be read while jobs are still running.
        ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(60000));
    }
    // The delegate adds from several threads, and the atomic counter makes the sum exact: one
    // report for each of the 24 jobs.
    EXPECT_EQ(calls.load(), 24);
    for (const auto &job : jobs)
        EXPECT_EQ(job->scaledImage().size(), QSize(32, 16)) << "row " << job->row();
}

TEST_F(ThumbnailTest, ScaleToSizeFitsTheBoxLikeImageMagicksResize)
{
    if (!requireTool("convert"))
        return;
    // At scale 1 a point is a pixel, so boxes and expected sizes can be compared directly.
    ScaleGuard scale(1);
    const QString path = file("gradient.png");
    makeGradient(path, {300, 200});
    const QImage source(path);
    ASSERT_FALSE(source.isNull());
    struct Case
    {
        QSizeF box;
        QSize expected;
    };
    // The smaller ratio decides. For 100x20 the ratios are 1/3 and 0.1, which gives 30x20. The box
    // of 600x400 doubles the picture: unlike the thumbnail jobs, this function does enlarge.
    const Case cases[] = {{{60, 60}, {60, 40}}, {{100, 20}, {30, 20}}, {{600, 400}, {600, 400}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("box %1x%2").arg(c.box.width()).arg(c.box.height()).toStdString());
        const QString oraclePath = file("resized.png");
        // The "!" makes ImageMagick take the size as given and ignore the proportions.
        tool("convert", {path, "-resize", QString("%1x%2!").arg(c.expected.width()).arg(c.expected.height()),
                         oraclePath});
        const QImage scaled = Manipulation::scaleToSize(source, c.box);
        ASSERT_EQ(scaled.size(), c.expected);
        // The two filters differ slightly, so a mean difference below 4 of 255 is accepted. The
        // smooth gradient keeps this difference small, while a shifted or mirrored picture would
        // exceed it.
        EXPECT_LT(meanDifference(scaled, QImage(oraclePath)), 4);
    }
    EXPECT_TRUE(Manipulation::scaleToSize(QImage(), QSizeF(32, 32)).isNull());
    EXPECT_TRUE(Manipulation::scaleToSize(source, QSizeF(0, 32)).isNull()) << "factor 0 draws nothing";
}

TEST_F(ThumbnailTest, ViewsOfALargeImageAreAReducedWholeAndTilesLikeImageMagicksCrops)
{
    if (!requireTool("convert"))
        return;
    ScaleGuard scale(1);
    const QString smallPath = file("small.png");
    makeGradient(smallPath, {300, 200});
    const QImage small(smallPath);
    // The picture stays one view although it is larger than the tile size of 128: what decides
    // about tiles is the limit of 1024 points.
    const std::vector<ImageTileView> one = Manipulation::viewsWithSize(small, QSizeF(128, 128));
    ASSERT_EQ(one.size(), 1u) << "a picture within 1024 points is one view";
    EXPECT_EQ(one[0].tag, 1000);
    EXPECT_EQ(one[0].frame, QRectF(0, 0, 300, 200));
    EXPECT_EQ(one[0].image, small);

    const QString path = file("large.png");
    makeGradient(path, {1300, 700});
    const QImage large(path);
    ASSERT_EQ(large.size(), QSize(1300, 700));
    const std::vector<ImageTileView> views = Manipulation::viewsWithSize(large, QSizeF(512, 512));
    // 1300 / 512 needs three columns and 700 / 512 two rows. With the reduced picture in front
    // that makes seven views, and the loop below relies on this number.
    ASSERT_EQ(views.size(), 7u) << "the reduced whole and 3 x 2 tiles";

    EXPECT_EQ(views[0].tag, 1000);
    EXPECT_EQ(views[0].frame, QRectF(0, 0, 1300, 700)) << "the reduced picture spans the full size";
    tool("convert", {path, "-resize", "1024x551!", file("reduced.png")});
    // The longer side shrinks to 1024, and the height follows: 700 * 1024 / 1300 = 551.4, cut to
    // 551. The frame keeps the full size, so the reduced picture is stretched when shown.
    EXPECT_EQ(views[0].image.size(), QSize(1024, 551));
    EXPECT_LT(meanDifference(views[0].image, QImage(file("reduced.png"))), 4);

    // ImageMagick numbers its crops row by row from the top left, the same order as the frames
    // below; +repage drops the offset that each crop would otherwise carry.
    tool("convert", {path, "-crop", "512x512", "+repage", file("crop_%d.png")});
    // Edge tiles are cut short and not padded: 1300 - 1024 = 276 wide in the last column and 700 -
    // 512 = 188 high in the last row.
    const QRectF frames[] = {{0, 0, 512, 512},   {512, 0, 512, 512},   {1024, 0, 276, 512},
                             {0, 512, 512, 188}, {512, 512, 512, 188}, {1024, 512, 276, 188}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("tile " + std::to_string(i));
        const ImageTileView &tile = views[i + 1];
        EXPECT_EQ(tile.frame, frames[i]);
        // Tiles of a row share a tag: i / 3 is 0 for the first three and 1 for the others, so the
        // tags are 1001 and 1002.
        EXPECT_EQ(tile.tag, 1001 + i / 3) << "tags count rows from 1";
        // The difference is exactly 0, because tiles are cut from the picture without resampling.
        EXPECT_EQ(meanDifference(tile.image, QImage(file(QString("crop_%1.png").arg(i)))), 0);
    }
}

TEST_F(ThumbnailTest, TilesAreWrittenAtThreeLevelsLikeImageMagicksCropsAndKeptWhenPresent)
{
    if (!requireTool("convert"))
        return;
    ScaleGuard scale(1);
    const QString path = file("photo.png");
    makeGradient(path, {200, 132});
    const QImage image(path);

    // A tile that exists already is not written again.
    const QString kept = file("photo_50_1_0.png");
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    ASSERT_TRUE(Manipulation::createTilesWithPathWithSize(image, path, QSizeF(64, 64)));

    struct Level
    {
        int percent, columns, rows;
    };
    // At full size 200x132 needs 4 columns and 3 rows of 64, the last ones just 8 and 4 pixels
    // wide and high. At half size 100x66 needs 2 by 2, and at a quarter 50x33 fits in one tile.
    for (const Level &level : {Level{100, 4, 3}, Level{50, 2, 2}, Level{25, 1, 1}}) {
        SCOPED_TRACE("level " + std::to_string(level.percent));
        tool("convert", {path, "-resize", QString("%1%").arg(level.percent), "-crop", "64x64", "+repage",
                         file(QString("oracle_%1_%d.png").arg(level.percent))});
        for (int row = 0; row < level.rows; ++row)
            for (int column = 0; column < level.columns; ++column) {
                const QString tilePath =
                    file(QString("photo_%1_%2_%3.png").arg(level.percent).arg(column).arg(row));
                // The tile placed beforehand must still hold its own text, which isn't a picture,
                // so it is read as bytes and left out of the comparison.
                if (tilePath == kept) {
                    QFile f(kept);
                    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                    EXPECT_EQ(f.readAll(), QByteArray("kept"));
                    continue;
                }
                // ImageMagick counts through the rows while the tile names give column and row, so
                // column 1 of row 2 at full size is number 2 * 4 + 1 = 9.
                const QImage oracle(
                    file(QString("oracle_%1_%2.png").arg(level.percent).arg(row * level.columns + column)));
                // Full-size tiles are plain cuts and must match almost exactly. The smaller levels
                // are resampled first, where the filters may differ a little.
                EXPECT_LT(meanDifference(QImage(tilePath), oracle), level.percent == 100 ? 0.01 : 4)
                    << "column " << column << " row " << row;
            }
        // The first tile past the last column and the first past the last row must not exist, so
        // the loop can't miss surplus tiles there.
        EXPECT_FALSE(QFile::exists(file(QString("photo_%1_%2_0.png").arg(level.percent).arg(level.columns))));
        EXPECT_FALSE(QFile::exists(file(QString("photo_%1_0_%2.png").arg(level.percent).arg(level.rows))));
    }

    // The folder "missing" doesn't exist, so the first tile can't be written.
    EXPECT_FALSE(Manipulation::createTilesWithPathWithSize(image, file("missing/photo.png"), QSizeF(64, 64)))
        << "a tile that cannot be written answers false";
}

// The picture's name is taken as it is, never as a format: "%1" and "%2" stay in the tile names.
TEST_F(ThumbnailTest, TileNamesKeepPercentSignsOfThePicturesName)
{
    // 100x70 gives 2 by 2 tiles at full size and a single one at 50x35 and at a quarter, which
    // makes the six names below.
    QImage image(100, 70, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(Manipulation::createTilesWithPathWithSize(image, file("a%1b%2.png"), QSizeF(64, 64)));
    // Sorted as text, which puts the level 100 before 25 and 25 before 50.
    QStringList names = QDir(file(".")).entryList({"*_*_*_*.png"}, QDir::Files, QDir::Name);
    EXPECT_EQ(names, QStringList({"a%1b%2_100_0_0.png", "a%1b%2_100_0_1.png", "a%1b%2_100_1_0.png",
                                  "a%1b%2_100_1_1.png", "a%1b%2_25_0_0.png", "a%1b%2_50_0_0.png"}));
}

TEST_F(ThumbnailTest, TheCamerasEmbeddedPictureServesWhenLargeEnoughCutToThePicturesProportions)
{
    if (!requireTool("convert") || !requireTool("exiftool"))
        return;
    // The picture is red, the embedded one blue: the colour tells which one was drawn. An
    // embedded one of other proportions has black bars around a blue middle of the picture's
    // proportions, as cameras make them: none of the bars may show.
    struct Case
    {
        const char *name;
        QString picture;  // ImageMagick size of the picture
        QString embedded; // and of the embedded one, empty for none
        QString middle;   // the embedded one's blue middle between bars ("x0,y0 x1,y1"), empty: all blue
        int orientation;
        QSizeF target;
        QSize size;
        QRgb colour;
    };
    // A 3:2 picture in a 160x120 frame is 160 / 1.5 = 106.7 rows high, with bars of 6.7 rows, so
    // rows 7 to 112 are blue. A result of 159x106 can still be drawn from this middle; 165x110
    // would enlarge it, so the red picture itself is used. An embedded picture larger than the
    // main one isn't used either.
    const Case cases[] = {
        {"small box: the embedded picture", "800x400", "160x80", "", 1, QSizeF(32, 32), QSize(32, 16),
         qRgb(0, 0, 255)},
        {"box as large as the embedded picture", "800x400", "160x80", "", 1, QSizeF(160, 160), QSize(160, 80),
         qRgb(0, 0, 255)},
        {"box larger than the embedded picture", "800x400", "160x80", "", 1, QSizeF(400, 400),
         QSize(400, 200), qRgb(255, 0, 0)},
        {"2:1 picture, 4:3 embedded one with bars", "800x400", "160x120", "0,20 159,99", 1, QSizeF(32, 32),
         QSize(32, 16), qRgb(0, 0, 255)},
        {"3:2 picture, 4:3 embedded one with bars", "3000x2000", "160x120", "0,7 159,112", 1, QSizeF(48, 48),
         QSize(48, 32), qRgb(0, 0, 255)},
        {"3:2 picture, 4:3 embedded one with bars, box as large as its middle", "3000x2000", "160x120",
         "0,7 159,112", 1, QSizeF(159, 159), QSize(159, 106), qRgb(0, 0, 255)},
        {"3:2 picture, 4:3 embedded one, box larger than its middle", "3000x2000", "160x120", "0,7 159,112",
         1, QSizeF(165, 165), QSize(165, 110), qRgb(255, 0, 0)},
        {"3:2 picture, 3:2 embedded one", "3000x2000", "160x107", "", 1, QSizeF(48, 48), QSize(48, 32),
         qRgb(0, 0, 255)},
        {"2:3 turned picture, 4:3 embedded one turned alike", "3000x2000", "160x120", "0,7 159,112", 6,
         QSizeF(48, 48), QSize(32, 48), qRgb(0, 0, 255)},
        {"turned picture: the embedded one turned alike", "800x400", "160x80", "", 6, QSizeF(32, 32),
         QSize(16, 32), qRgb(0, 0, 255)},
        {"embedded picture larger than the picture", "100x50", "160x80", "", 1, QSizeF(32, 32), QSize(32, 16),
         qRgb(255, 0, 0)},
        {"no embedded picture", "800x400", "", "", 1, QSizeF(32, 32), QSize(32, 16), qRgb(255, 0, 0)},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QString("camera%1.jpg").arg(n++));
        tool("convert", {"-size", c.picture, "xc:red", "-quality", "90", path});
        // The orientation tag is written in the same run as the embedded picture. Both have their
        // pixels stored unturned, so a tag of 6 has to turn the embedded one as well.
        QStringList args{"-q", "-n", QString("-Orientation=%1").arg(c.orientation), "-overwrite_original"};
        if (!c.embedded.isEmpty()) {
            const QString small = file("embedded.jpg");
            if (c.middle.isEmpty())
                tool("convert", {"-size", c.embedded, "xc:blue", "-quality", "90", small});
            else
                tool("convert", {"-size", c.embedded, "xc:black", "-fill", "blue", "-draw",
                                 "rectangle " + c.middle, "-quality", "90", small});
            // The "<=" tells exiftool to fill the tag with the content of the named file.
            args << "-ThumbnailImage<=" + small;
        }
        tool("exiftool", args << path);
        const QImage thumb = thumbnail(path, c.target);
        // The probe points are worked out from the real size, so a wrong size has to end the test
        // before them.
        ASSERT_EQ(thumb.size(), c.size);
        // The middle and the middles of the edges (where bars would show).
        const QPoint points[] = {{thumb.width() / 2, thumb.height() / 2},
                                 {thumb.width() / 2, 1},
                                 {thumb.width() / 2, thumb.height() - 2},
                                 {1, thumb.height() / 2},
                                 {thumb.width() - 2, thumb.height() / 2}};
        // The edge points lie one pixel inside the border. Bars left at the top and bottom would
        // show there as black, which is 255 away from blue in one channel and so fails near().
        for (const QPoint &p : points)
            EXPECT_TRUE(near(thumb.pixel(p), c.colour))
                << p.x() << "," << p.y() << " " << std::hex << thumb.pixel(p);
    }
}
