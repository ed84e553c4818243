// The type table's audio and video types open in the players, and the video player plays
// them: every extension of the table below gets its viewer from the shipped theme, and a real
// clip of each video kind, made by ffmpeg, plays to its end in the video player.
#include "core/types/MimeTypes.h"
#include "core/types/ViewerHost.h"
#include "platform/ui/WaitFor.h"
#include "support/TestSupport.h"
#include "viewers/video/VideoPlayerScreen.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zembo;

namespace {

const QString kZ = QStringLiteral("eu.brumvek.zembo.");

class PlayerHost : public ViewerHost
{
public:
    void fileUpdated(const QString &) override {}
    void filesDeleted() override {}
    void directoryUpdated() override {}
    void filesExtracted() override {}
    QPProgressHUD *viewerOverlay() override { return nullptr; }
    void goToDirectoryURLAnimated(const QUrl &, bool) override {}
    void deselectViewedRow(bool) override {}
    void movieStateChangedAction(int state) override { states << state; }
    void movieFinishedAction(const QString &error) override { finished << error; }
    QList<int> states;
    QStringList finished;
};

struct Case
{
    const char *extension;
    const char *viewer; // the first viewer offered
    QStringList ffmpeg; // codec arguments of a one-second clip; empty: the viewer alone
};

const QStringList kPicture = {"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10"};

QList<Case> mediaCases()
{
    return {
        {"webm", "videoplayer", kPicture + QStringList{"-c:v", "libvpx", "-b:v", "200k"}},
        {"WebM", "videoplayer", {}},
        {"mkv", "videoplayer", kPicture + QStringList{"-c:v", "mjpeg"}},
        {"ogv", "videoplayer", kPicture + QStringList{"-c:v", "libtheora"}},
        {"flv", "videoplayer", kPicture + QStringList{"-c:v", "flv"}},
        {"mp4", "videoplayer", kPicture + QStringList{"-c:v", "mpeg4"}},
        {"avi", "videoplayer", {}},
        {"mov", "videoplayer", {}},
        {"opus", "audioplayer", {}},
        {"flac", "audioplayer", {}},
        {"mp3", "audioplayer", {}},
        {"m4a", "audioplayer", {}},
    };
}

} // namespace

TEST(MediaTypes, ExtensionsOpenInThePlayerThatPlaysThem)
{
    if (!test::requireTool("ffmpeg"))
        return;
    MimeTypes registry(QStringLiteral(ZEMBO_BUNDLE_DIR), QStringLiteral("Leopard"), nullptr);
    QTemporaryDir dir;
    for (const Case &c : mediaCases()) {
        SCOPED_TRACE(c.extension);
        const QString type = registry.mimeTypeForExtension(QString::fromLatin1(c.extension));
        ASSERT_FALSE(type.isEmpty());
        const QList<viewerInfo> viewers = registry.viewersForMimeType(type);
        ASSERT_FALSE(viewers.isEmpty()) << type.toStdString();
        EXPECT_EQ(viewers.first().ViewerID, kZ + QLatin1String(c.viewer)) << type.toStdString();
        if (c.ffmpeg.isEmpty())
            continue;

        const QString path = dir.filePath(QStringLiteral("clip.") + QLatin1String(c.extension));
        ASSERT_EQ(
            test::runTool("ffmpeg", QStringList{"-loglevel", "error", "-y"} + c.ffmpeg + QStringList{path}),
            0);
        PlayerHost host;
        VideoPlayerScreen screen(path, &host);
        screen.resize(320, 240);
        screen.show();
        ASSERT_TRUE(test::waitFor([&] { return !host.finished.isEmpty(); }, test::kGuardMs));
        EXPECT_EQ(host.finished, QStringList{QString()}) << "played to its end without an error";
        EXPECT_TRUE(host.states.contains(1)) << "it played";
    }
}

// What the program's desktop entry claims of audio and video, it opens in a player: each
// claimed type is the type of an extension of the table (under its name there or an alias),
// and that type's first viewer is a player.
TEST(MediaTypes, TheDesktopEntrysAudioAndVideoTypesOpenInAPlayer)
{
    QFile entry(QStringLiteral(ZEMBO_DESKTOP_ENTRY));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch line =
        QRegularExpression(QStringLiteral("^MimeType=(.*)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(entry.readAll()));
    ASSERT_TRUE(line.hasMatch());
    // Names the desktop uses for types the table knows under another name.
    const QHash<QString, QString> aliases = {{"audio/x-m4a", "audio/mp4"}, {"audio/aac", "audio/x-aac"}};
    MimeTypes registry(QStringLiteral(ZEMBO_BUNDLE_DIR), QStringLiteral("Leopard"), nullptr);
    QStringList claimed;
    for (const QString &claim : line.captured(1).split(u';', Qt::SkipEmptyParts)) {
        if (!claim.startsWith(QLatin1String("audio/")) && !claim.startsWith(QLatin1String("video/")))
            continue;
        claimed << claim;
        SCOPED_TRACE(claim.toStdString());
        const QString type = aliases.value(claim, claim);
        const QList<viewerInfo> viewers = registry.viewersForMimeType(type);
        ASSERT_FALSE(viewers.isEmpty());
        const QString first = viewers.first().ViewerID;
        EXPECT_TRUE(first == kZ + "audioplayer" || first == kZ + "videoplayer") << first.toStdString();
        EXPECT_EQ(first == kZ + "videoplayer", claim.startsWith(QLatin1String("video/")));
    }
    EXPECT_TRUE(claimed.contains("video/webm") && claimed.contains("audio/flac"))
        << claimed.join(' ').toStdString();
}
