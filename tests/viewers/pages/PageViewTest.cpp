// Real page views on the offscreen platform, grabbed and compared with what the reference
// tools make of the same files.
#include "PageFixtures.h"
#include "core/types/ScreenScale.h"
#include "platform/ui/WaitFor.h"
#include "support/Guard.h"
#include "support/TestSupport.h"
#include "viewers/pages/DecodeBudget.h"
#include "viewers/pages/ImageScrollView.h"
#include "viewers/pages/ImageSource.h"
#include "viewers/pages/NoFadeTiledLayer.h"
#include "viewers/pages/PDFScrollView.h"
#include "viewers/pages/PDFTileDrawer.h"

#include <QFile>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace zembo;
using namespace zembo::test;

namespace {

class PageViewTest : public ::testing::Test
{
protected:
    void SetUp() override { ScreenScale::setMainScreenScale(1.0); }
    void TearDown() override { ScreenScale::setMainScreenScale(0); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

// Four quadrants of distinct colours, so a turn or a mirror shows in every corner.
bool makeQuadrants(const QString &path)
{
    return convert({"-size",     "60x40", "xc:red",  "(",     "-size",   "60x40",    "xc:lime", ")",
                    "+append",   "(",     "-size",   "60x40", "xc:blue", "(",        "-size",   "60x40",
                    "xc:yellow", ")",     "+append", ")",     "-append", "-quality", "95",      path});
}

// A one-page document of the size in points (no margins), drawn by the function.
void writePdfPage(const QString &path, QSizeF points, const std::function<void(QPainter &)> &draw)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(points, QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    draw(painter);
}

} // namespace

TEST_F(PageViewTest, EightOrientationsMatchAutoOrient)
{
    if (!requireTool("convert") || !requireTool("exiftool"))
        return;
    ASSERT_TRUE(makeQuadrants(file("base.jpg")));
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QString path = file(QString("o%1.jpg").arg(orientation));
        ASSERT_TRUE(QFile::copy(file("base.jpg"), path));
        ASSERT_EQ(runTool("exiftool",
                          {"-q", "-overwrite_original", QString("-Orientation#=%1").arg(orientation), path}),
                  0);
        const QString reference = file(QString("o%1.png").arg(orientation));
        ASSERT_TRUE(convert({path, "-auto-orient", "-resize", "60x60", reference}));
        ImageScrollView view;
        view.resize(60, 60);
        view.show();
        view.setImageToPath(path);
        const QSize upright = orientation >= 5 ? QSize(80, 120) : QSize(120, 80);
        EXPECT_EQ(view.imageSize(), QSizeF(upright));
        const QImage shown = renderedPage(view);
        const QImage expected(reference);
        ASSERT_FALSE(expected.isNull());
        const QRect placed(QPoint((60 - expected.width()) / 2, (60 - expected.height()) / 2),
                           expected.size());
        EXPECT_LT(meanDifference(shown.copy(placed), expected), 12.0);
    }
}

// A reduced level of a picture whose sides are no multiple of the reduction: the reader's
// own reduction rounded down, drawn to the edges as ImageMagick's resize draws it.
TEST_F(PageViewTest, ReducedLevelOfAnOddSizedPictureMatchesTheResize)
{
    if (!requireTool("convert"))
        return;
    const QString path = file("odd.jpg");
    ASSERT_TRUE(convert({"-size",   "1002x601", "xc:red",   "-size",    "1001x601", "xc:lime",  "+append",
                         "(",       "-size",    "1002x600", "xc:blue",  "-size",    "1001x600", "xc:yellow",
                         "+append", ")",        "-append",  "-quality", "95",       path}));
    ASSERT_TRUE(convert({path, "-resize", "300x300", file("odd.png")}));
    DecodeBudget budget(DecodeBudget::viewerBytes);
    {
        ImageSource source(path, budget);
        const ImageSource::Level level = source.levelForScale(0.25);
        EXPECT_EQ(level.image.size(), QSize(500, 300));
    }
    ImageScrollView view;
    view.setDecodeBudget(&budget);
    view.resize(300, 300);
    view.show();
    view.setImageToPath(path);
    const QImage shown = renderedPage(view);
    const QImage expected(file("odd.png"));
    ASSERT_FALSE(expected.isNull());
    const QRect placed(QPoint((300 - expected.width()) / 2, (300 - expected.height()) / 2), expected.size());
    EXPECT_LT(meanDifference(shown.copy(placed), expected), 6.0);
}

// The picture is read through the descriptor opened for it, whose name has no suffix: a
// picture under another type's suffix opens as it did by its path, by its content.
TEST_F(PageViewTest, PictureUnderAnotherTypesSuffixOpensByItsContent)
{
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(file("png.jpg"), "PNG"));
    ASSERT_TRUE(picture.save(file("jpeg.png"), "JPEG"));
    ASSERT_TRUE(picture.save(file("bmp.nosuchtype"), "BMP"));
    DecodeBudget budget(DecodeBudget::viewerBytes);
    for (const char *name : {"png.jpg", "jpeg.png", "bmp.nosuchtype"}) {
        SCOPED_TRACE(name);
        ImageSource source(file(QLatin1String(name)), budget);
        EXPECT_EQ(source.pixelSize(), QSize(20, 10));
        const QImage decoded = source.levelForScale(1).image;
        ASSERT_EQ(decoded.size(), QSize(20, 10));
        EXPECT_GT(qBlue(decoded.pixel(10, 5)), 200);
    }
}

TEST_F(PageViewTest, FullSizeAcrossATileSeamMatchesTheReferenceCrop)
{
    if (!requireTool("convert"))
        return;
    const QString path = file("big.jpg");
    ASSERT_TRUE(convert({"-size", "6000x4000", "tile:pattern:hexagons", "-fill", "blue", "-draw",
                         "circle 1024,1024 1100,1100", "-quality", "92", path}));
    ASSERT_TRUE(convert({path, "-crop", "200x200+924+924", "+repage", file("crop.png")}));
    ImageScrollView view;
    view.resize(200, 200);
    view.show();
    view.setImageToPath(path);
    // 100 % with the seam between the first tiles in the middle of the view.
    view.restoreCenterPoint(QPointF(1024, 1024), 1.0);
    EXPECT_EQ(view.zoomScale(), 1.0);
    EXPECT_EQ(view.tiledLayer()->currentLevelScale(), 1.0);
    const QImage shown = renderedPage(view);
    EXPECT_LT(meanDifference(shown, QImage(file("crop.png"))), 2.0);
}

TEST_F(PageViewTest, HugeJpegOpensWithinTheBudget)
{
    if (!requireTool("jpegtran") || !requireTool("convert"))
        return;
    ASSERT_TRUE(convert({"-size", "16x16", "xc:rgb(40,120,200)", "-quality", "100", file("seed.jpg")}));
    const QString path = file("huge.jpg");
    ASSERT_EQ(runTool("jpegtran", {"-crop", "30000fx30000f+0+0", "-outfile", path, file("seed.jpg")}), 0);
    DecodeBudget budget(DecodeBudget::viewerBytes);
    ImageScrollView view;
    view.setDecodeBudget(&budget);
    view.resize(300, 300);
    view.show();
    view.setImageToPath(path);
    EXPECT_EQ(view.imageSize(), QSizeF(30000, 30000));
    QImage shown = renderedPage(view);
    ASSERT_FALSE(shown.isNull());
    EXPECT_LE(budget.used(), budget.limit());
    EXPECT_GT(budget.used(), 0);
    // Zoomed to 100 % the tiles are cut from the file, never decoded whole: the seed's
    // pixels in the corner, jpegtran's grey fill beside them.
    view.restoreCenterPoint(QPointF(150, 150), 1.0);
    EXPECT_EQ(view.contentOffset(), QPointF(0, 0));
    shown = renderedPage(view);
    ASSERT_FALSE(shown.isNull());
    EXPECT_LE(budget.used(), budget.limit());
    const QRgb seed = shown.pixel(4, 4);
    EXPECT_NEAR(qRed(seed), 40, 6);
    EXPECT_NEAR(qBlue(seed), 200, 6);
    EXPECT_NEAR(qGreen(shown.pixel(200, 200)), 128, 6);
}

TEST_F(PageViewTest, RawNamedNefMatchesDcrawEmu)
{
    if (!requireTool("convert") || !requireTool("exiftool") || !requireTool("dcraw_emu"))
        return;
    const QString tiff = file("linear.tif");
    ASSERT_TRUE(convert({"-size", "64x48", "gradient:red-blue", "-depth", "16", "-compress", "none", tiff}));
    ASSERT_EQ(runTool("exiftool", {"-q", "-overwrite_original", "-DNGVersion=1.4.0.0",
                                   "-PhotometricInterpretation#=34892", "-Make=Zembo", "-Model=Test",
                                   "-IFD0:SubfileType#=0", tiff}),
              0);
    const QString raw = file("picture.nef");
    ASSERT_TRUE(QFile::copy(tiff, raw));
    ASSERT_EQ(runTool("dcraw_emu", {"-T", raw}), 0) << "dcraw_emu cannot develop the fixture";
    const QImage reference(raw + ".tiff");
    ASSERT_FALSE(reference.isNull());
    ImageScrollView view;
    view.resize(reference.size() / 2);
    view.show();
    view.setImageToPath(raw);
    EXPECT_EQ(view.imageSize(), QSizeF(reference.size()));
    const QImage shown = renderedPage(view);
    const QImage expected = reference.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(meanDifference(shown, expected), 12.0);
}

TEST_F(PageViewTest, PdfPageMatchesPdftoppm)
{
    if (!requireTool("pdftoppm"))
        return;
    const QString path = file("page.pdf");
    writePdfPage(path, QSizeF(200, 100), [](QPainter &painter) {
        painter.fillRect(QRectF(10, 10, 80, 40), Qt::red);
        painter.fillRect(QRectF(120, 50, 60, 40), Qt::blue);
    });
    ASSERT_EQ(runTool("pdftoppm", {"-png", "-r", "72", "-singlefile", path, file("ref")}), 0);
    const QImage reference(file("ref.png"));
    ASSERT_FALSE(reference.isNull());
    auto *document = new QPdfDocument;
    document->load(path);
    PDFScrollView view;
    view.resize(200, 100);
    view.show();
    view.setPageDocument(1, PDFScrollView::shareDocument(document));
    EXPECT_EQ(view.pageSize(), QSizeF(200, 100));
    EXPECT_EQ(view.zoomScale(), 1.0);
    EXPECT_EQ(view.maximumZoomScale(), 10.0);
    const QImage shown = renderedPage(view);
    EXPECT_LT(meanDifference(shown, reference.convertToFormat(QImage::Format_RGB32)), 4.0);
    // A page the document does not have: an empty box, minimum zoom 1.
    view.setPageDocument(7, view.pdf());
    EXPECT_EQ(view.pageSize(), QSizeF(0, 0));
    EXPECT_EQ(view.minimumZoomScale(), 1.0);
}

TEST_F(PageViewTest, ReplacedContentDropsOldTilesAndUndecodableFileIsEmpty)
{
    if (!requireTool("convert"))
        return;
    ASSERT_TRUE(makeQuadrants(file("a.jpg")));
    QFile junk(file("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    ImageScrollView view;
    view.resize(200, 200);
    view.show();
    view.setImageToPath(file("a.jpg"));
    // Replaced before any tile is done: the old jobs do not reach the new content.
    view.setImageToPath(file("junk.png"));
    EXPECT_FALSE(view.hasImage());
    EXPECT_EQ(view.imageSize(), QSizeF(0, 0));
    EXPECT_EQ(view.minimumZoomScale(), 1.0);
    EXPECT_FALSE(renderedPage(view).isNull());
    // Small pictures open centred at one pixel per device pixel and zoom to 5.
    view.setImageToPath(file("a.jpg"));
    EXPECT_EQ(view.zoomScale(), 1.0);
    EXPECT_EQ(view.maximumZoomScale(), 5.0);
    EXPECT_EQ(view.contentView()->geometry(), QRect(40, 60, 120, 80));
}

TEST_F(PageViewTest, PdfTileRenderedWholeMatchesTheTilePaintedOnWhite)
{
    // Antialiased text and a translucent fill leave pixels the renderer makes partly
    // transparent: laid on white in place they must come out as the painted tile has them.
    const QString path = file("translucent.pdf");
    writePdfPage(path, QSizeF(300, 200), [](QPainter &painter) {
        painter.fillRect(QRectF(20, 20, 160, 100), QColor(0, 0, 255, 90));
        painter.fillRect(QRectF(100, 80, 150, 90), QColor(255, 0, 0, 200));
        QFont font = painter.font();
        font.setPointSize(30);
        painter.setFont(font);
        painter.drawText(QRectF(0, 0, 300, 200), Qt::AlignCenter, "Tile");
    });
    auto document = PDFScrollView::shareDocument(new QPdfDocument);
    ASSERT_EQ(document->load(path), QPdfDocument::Error::None);
    const PDFTileDrawer drawer(document, 0, QSizeF(300, 200));
    const struct
    {
        QRectF tile;
        double level;
    } cases[] = {
        {QRectF(0, 0, 300, 200), 1.0},
        {QRectF(0, 0, 300, 200), 2.0},
        {QRectF(64, 32, 128, 128), 2.0},
        {QRectF(0, 0, 256, 200), 0.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "level " << c.level << " tile at " << c.tile.x() << "," << c.tile.y());
        const QSize pixels(int(std::ceil(c.tile.width() * c.level)),
                           int(std::ceil(c.tile.height() * c.level)));
        QImage painted(pixels, QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        {
            QPainter context(&painted);
            context.scale(c.level, c.level);
            context.translate(-c.tile.topLeft());
            context.setClipRect(c.tile);
            drawer.drawTiledLayerInContext(context, c.tile, c.level);
        }
        const QImage whole = drawer.opaqueTile(c.tile, c.level, pixels);
        ASSERT_EQ(whole.size(), pixels);
        EXPECT_FALSE(whole.hasAlphaChannel());
        int partial = 0;
        int worst = 0;
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x) {
                const QRgb a = whole.pixel(x, y);
                const QRgb b = painted.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
                const int red = qRed(a);
                partial += red != 0 && red != 255 && qBlue(a) != 0 && qBlue(a) != 255;
            }
        }
        EXPECT_LE(worst, 2);
        // Blends, not only flat colours, were compared.
        EXPECT_GT(partial, 0);
    }
    // A tile whose pixels do not match the page region it stands for is left to the painter.
    EXPECT_TRUE(drawer.opaqueTile(QRectF(0, 0, 300, 200), 1.0, QSize(10, 10)).isNull());
    EXPECT_TRUE(
        PDFTileDrawer(document, -1, QSizeF()).opaqueTile(QRectF(0, 0, 10, 10), 1.0, QSize(10, 10)).isNull());
}

namespace {

// Tiles of one colour; those from a column on are drawn only once the test lets them through.
class GatedTiles : public TiledLayerDelegate
{
public:
    explicit GatedTiles(double gatedFrom) : m_gatedFrom(gatedFrom) {}
    void drawTiledLayerInContext(QPainter &context, const QRectF &tileRect, double) const override
    {
        if (tileRect.left() >= m_gatedFrom)
            gate.acquire();
        context.fillRect(tileRect, Qt::darkGreen);
    }
    mutable QSemaphore gate;

private:
    double m_gatedFrom;
};

// Counts the layer's paintings, and those made while exactly one tile is still being drawn.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(NoFadeTiledLayer &layer) : m_layer(layer) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        paintsWithOneLeft += event->type() == QEvent::Paint && m_layer.pendingTileCount() == 1;
        return false;
    }
    int paints = 0;
    int paintsWithOneLeft = 0;

private:
    NoFadeTiledLayer &m_layer;
};

// A window of the width given, 100 high, over a layer of 100-point tiles of content of the
// width given, placed at x; it keeps the count of tiles still being drawn at each word that
// the layer is drawn.
struct LayerWindow
{
    LayerWindow(int width, int contentWidth, int x, std::shared_ptr<GatedTiles> tiles)
        : layer(new NoFadeTiledLayer(&window))
    {
        window.resize(width, 100);
        layer->setTileSize(100);
        layer->setContentSize(QSizeF(contentWidth, 100));
        layer->setTileDelegate(std::move(tiles));
        layer->setGeometry(x, 0, contentWidth, 100);
        QObject::connect(layer, &NoFadeTiledLayer::drawn, layer,
                         [this] { pendingAtEach << layer->pendingTileCount(); });
    }
    QWidget window;
    NoFadeTiledLayer *layer;
    QList<int> pendingAtEach;
};

} // namespace

TEST_F(PageViewTest, TheLayerSaysDrawnOnceEveryTileThatShowsIsThere)
{
    // Three tiles side by side, the last one held; the window shows 200 of the 300 points.
    auto tiles = std::make_shared<GatedTiles>(200);
    // However the test ends, no tile thread stays held (the program waits for them at exit).
    const auto release = qScopeGuard([tiles] { tiles->gate.release(1000); });
    LayerWindow view(200, 300, -100, tiles);
    QWidget &window = view.window;
    NoFadeTiledLayer *layer = view.layer;
    QList<int> &pendingAtEach = view.pendingAtEach;
    PaintCounter paints(*layer);
    layer->installEventFilter(&paints);
    window.show();
    // The tiles that show are asked for as the layer shows, before it is first painted.
    EXPECT_EQ(paints.paints, 0);
    EXPECT_EQ(layer->pendingTileCount(), 2);
    // Showing the second and the held third tile: the second is painted (by the painting that
    // comes first, or by one asked for when it came), no word yet.
    ASSERT_TRUE(waitFor([&] { return layer->pendingTileCount() == 1 && paints.paints > 0; }, test::kGuardMs));
    EXPECT_EQ(window.grab().toImage().pixelColor(50, 50), QColor(Qt::darkGreen));
    // A painting of a part within the second tile alone finds all it paints there: still none.
    const int before = paints.paintsWithOneLeft;
    layer->update(QRect(110, 10, 20, 20));
    ASSERT_TRUE(waitFor([&] { return paints.paintsWithOneLeft > before; }, test::kGuardMs));
    EXPECT_TRUE(pendingAtEach.isEmpty());
    // Scrolled to the first two: drawn, though the third (no longer shown) is still held.
    layer->move(0, 0);
    ASSERT_TRUE(waitFor([&] { return !pendingAtEach.isEmpty(); }, test::kGuardMs));
    EXPECT_EQ(pendingAtEach.first(), 1);
    const QImage picture = window.grab().toImage();
    EXPECT_EQ(picture.pixelColor(50, 50), QColor(Qt::darkGreen));
    EXPECT_EQ(picture.pixelColor(150, 50), QColor(Qt::darkGreen));
    // Back to the third once it is done: drawn again.
    pendingAtEach.clear();
    tiles->gate.release();
    layer->move(-100, 0);
    ASSERT_TRUE(waitFor([&] { return !pendingAtEach.isEmpty(); }, test::kGuardMs));
    EXPECT_EQ(pendingAtEach.last(), 0);
    EXPECT_EQ(window.grab().toImage().pixelColor(150, 50), QColor(Qt::darkGreen));
}

TEST_F(PageViewTest, ATileDoneBeforeTheLayerIsPaintedShowsInThatPainting)
{
    auto tiles = std::make_shared<GatedTiles>(1000);
    {
        // One tile for the whole layer, done before the first painting: that painting has it
        // and says the layer is drawn.
        LayerWindow one(100, 100, 0, tiles);
        one.window.show();
        ASSERT_EQ(one.layer->pendingTileCount(), 1);
        NoFadeTiledLayer::tilePool().waitForDone();
        EXPECT_EQ(one.layer->grab().toImage().pixelColor(99, 99), QColor(Qt::darkGreen));
        EXPECT_EQ(one.pendingAtEach, QList<int>{0});
    }
    // Two tiles; the window shows the first and part of the second.
    LayerWindow two(150, 200, 0, tiles);
    NoFadeTiledLayer *layer = two.layer;
    two.window.show();
    ASSERT_EQ(layer->pendingTileCount(), 2);
    // Both done, and their word to the layer still queued (no event handled since).
    NoFadeTiledLayer::tilePool().waitForDone();
    ASSERT_EQ(layer->pendingTileCount(), 2);
    // The first painting, of the first tile only, has it: no stand-in, no second painting
    // needed for it; the second tile is left to a painting of its own.
    const QImage first = layer->grab(QRect(0, 0, 100, 100)).toImage();
    EXPECT_EQ(first.pixelColor(50, 50), QColor(Qt::darkGreen));
    EXPECT_EQ(layer->pendingTileCount(), 0);
    // The part of the second tile that shows was not in that painting: not drawn yet, and a
    // painting of it is asked for, which says so.
    EXPECT_TRUE(two.pendingAtEach.isEmpty());
    ASSERT_TRUE(waitFor([&] { return !two.pendingAtEach.isEmpty(); }, test::kGuardMs));
    EXPECT_EQ(two.window.grab().toImage().pixelColor(120, 50), QColor(Qt::darkGreen));
}

TEST_F(PageViewTest, TheFontListingPageIsAWellFormedDocumentTheLibraryDraws)
{
    if (!requireTool("qpdf"))
        return;
    QFile page(file("fonts.pdf"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(PDFTileDrawer::fontListingPage());
    page.close();
    // qpdf finds no error and nothing to warn of (a wrong offset in the table would be one).
    EXPECT_EQ(runTool("qpdf", {"--check", file("fonts.pdf")}), 0);
    EXPECT_TRUE(PDFTileDrawer::listSystemFontsOnce());
}
