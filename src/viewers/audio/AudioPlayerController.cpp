/*
 * Builds the playlist and reads the songs' tags in the background, and feeds the song table from
 * the results. The constructor starts the build; playlistBuilt then takes the list over on the
 * main thread, sets up audio and starts the tag reader. An entry counts as tagged once its pointer
 * is in m_tagsRead, which both the reader's batches and currentTagsRead fill, and the row texts
 * depend on that set. Picking a row makes its entry current in the playlist before playback
 * switches to it.
 */
#include "AudioPlayerController.h"

#include "AudioPlayerImages.h"
#include "SongCell.h"
#include "ViewTransition.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/TableView.h"

#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QToolButton>

#include <utility>

namespace zembo {

QPointer<AudioPlayerController> AudioPlayerController::s_sharedInstance;

namespace {

// How many rows' tags the reader hands over at once.
constexpr int tagBatch = 16;

} // namespace

AudioPlayerController::AudioPlayerController(const QString &audioPath,
                                             const std::optional<QStringList> &audioPaths, QWidget *parent)
    : AudioPlayerController(audioPath, audioPaths, Environment{}, parent)
{}

// Text paths are turned into the system's file name bytes here, so the byte constructor does the
// setup for both kinds.
AudioPlayerController::AudioPlayerController(const QString &audioPath,
                                             const std::optional<QStringList> &audioPaths,
                                             const Environment &environment, QWidget *parent)
    : AudioPlayerController(QFile::encodeName(audioPath), AudioPlaylist::encodedPaths(audioPaths),
                            environment, parent)
{}

AudioPlayerController::AudioPlayerController(const QByteArray &audioPath,
                                             const std::optional<QList<QByteArray>> &audioPaths,
                                             const Environment &environment, QWidget *parent)
    : Screen(parent), m_environment(environment),
      m_repeatMode(AudioPlaylist::repeatModeForWord(Preferences::shared().repeatMode())),
      m_stopTagReader(std::make_shared<std::atomic<bool>>(false)), m_seekCall(new DelayedCall(this)),
      m_optionsCall(new DelayedCall(this))
{
    // A given seed makes the shuffled orders repeatable; without one, each screen draws its own.
    m_shuffleGenerator.seed(environment.shuffleSeed ? *environment.shuffleSeed : std::random_device{}());
    loadView();
    // The list is built off the main thread: a playlist file is read and every entry checked,
    // which may be slow on a network mount.
    QPointer<AudioPlayerController> self(this);
    // The job holds copies of the paths and a guarded pointer, because the screen may be gone
    // before the list is built. The pointer is tested on the main thread, where widgets are
    // destroyed, so it cannot turn null between the test and the call.
    runInBackground([self, audioPath, audioPaths] {
        AudioPlaylist built = AudioPlaylist::build(audioPath, audioPaths);
        // Without mutable the captured list would be const, and the move below would copy it.
        runOnMain([self, built = std::move(built)]() mutable {
            if (self)
                self->playlistBuilt(std::move(built));
        });
    });
    // The newest screen takes the place of an earlier one. The QPointer turns null by itself when
    // that screen is destroyed.
    s_sharedInstance = this;
}

AudioPlayerController::~AudioPlayerController()
{
    stopEverything();
}

AudioPlayerController *AudioPlayerController::sharedInstance()
{
    return s_sharedInstance.data();
}

void AudioPlayerController::playlistBuilt(AudioPlaylist playlist)
{
    // A list that arrives after m_done is set is dropped, and playlistReady() is not emitted.
    if (m_done)
        return;
    // The list has to be in place before the calls below, as the table's rows and the current song
    // come from it.
    m_playlist = std::move(playlist);
    m_playlistReady = true;
    m_songTableView->reloadData();
    initAudio();
    updateTitleAndArtwork();
    initSeekBar();
    updateRepeatModeButton();
    if (hasPlayer())
        playSong();
    else
        setTransportEnabled(false);
    if (m_playlist.holdsNoPlayableEntry())
        AlertPresenter::shared().present(
            AlertRequest::error(localizedString("The playlist holds no entry that can be played.")), this,
            [](const AlertAnswer &) {});
    readTagsFromFiles();
    emit playlistReady();
}

// Reads the tags of every song off the main thread (each worker has its own readers), the
// current song first together with its cover, and hands them to the list's entries.
void AudioPlayerController::readTagsFromFiles()
{
    const QList<Entry> entries = m_playlist.backupAudioFiles();
    QList<QByteArray> paths;
    paths.reserve(entries.size());
    for (const Entry &entry : entries)
        paths << entry->pathBytes();
    // This is -1 when the current song is not in the list; the worker then goes through the songs
    // in plain order.
    const int first = int(entries.indexOf(m_playlist.audioFile()));
    QPointer<AudioPlayerController> self(this);
    // Sharing ownership keeps the flag valid for the worker even after the screen is gone.
    std::shared_ptr<std::atomic<bool>> stop = m_stopTagReader;
    // The worker gets path bytes and positions, not entries, so the entries are filled in on the
    // main thread only. tagsRead looks the positions up in backupAudioFiles() again, so that list
    // must keep its order meanwhile.
    runInBackground([self, stop, paths, first] {
        QList<int> order;
        if (first >= 0)
            order << first;
        for (int i = 0; i < paths.size(); ++i)
            if (i != first)
                order << i;
        QList<std::pair<int, QVariantMap>> batch;
        for (int i : std::as_const(order)) {
            // Stopping here also drops the tags gathered since the last batch was sent.
            if (stop->load())
                return;
            AudioFile reader(paths.at(i));
            reader.setStop(stop.get());
            reader.initFileInfo();
            batch.append({i, reader.fileInfoDict()});
            // The current song is read first and sent alone, so its title need not wait for a full
            // batch. The last song flushes what remains: 40 songs with the current one among them
            // go out as 1, 16, 16 and 7.
            if (batch.size() >= tagBatch || i == first || i == order.last()) {
                runOnMain([self, batch] {
                    if (self)
                        self->tagsRead(batch);
                });
                batch.clear();
            }
        }
    });
}

void AudioPlayerController::tagsRead(const QList<std::pair<int, QVariantMap>> &tags)
{
    const QList<Entry> &entries = m_playlist.backupAudioFiles();
    bool currentChanged = false;
    for (const auto &[index, dict] : tags) {
        if (index < 0 || index >= entries.size())
            continue;
        const Entry &entry = entries.at(index);
        // The first tags to arrive win, so those set by currentTagsRead are not overwritten.
        if (m_tagsRead.contains(entry.get()))
            continue;
        entry->setFileInfoDict(dict);
        m_tagsRead.insert(entry.get());
        currentChanged |= entry == m_playlist.audioFile();
    }
    // One reload serves the whole batch.
    m_songTableView->reloadData();
    if (currentChanged) {
        updateTitleAndArtwork();
        setNowPlayingInfo(m_playlist.audioFile());
    }
}

void AudioPlayerController::currentTagsRead(const Entry &file, const QVariantMap &tags, const QImage &cover)
{
    // The cover is kept even when the tags are already known, since tagsRead stores none.
    m_covers.insert(file.get(), cover);
    if (!m_tagsRead.contains(file.get())) {
        file->setFileInfoDict(tags);
        m_tagsRead.insert(file.get());
        m_songTableView->reloadData();
    }
    // Another song may have become current since the reading began; its title and artwork are then
    // left alone.
    if (file == m_playlist.audioFile()) {
        updateTitleAndArtwork();
        setNowPlayingInfo(file);
    }
}

QString AudioPlayerController::titleOf(const Entry &file) const
{
    if (!file)
        return {};
    // Only the last suffix is cut off the file name: "01.Intro.mp3" becomes "01.Intro".
    return hasTags(file) ? file->title() : QFileInfo(file->filePath()).completeBaseName();
}

void AudioPlayerController::updateShuffleMode()
{
    const bool on = !m_playlist.shuffleMode();
    // The one generator is passed on each time, so successive shuffles continue its sequence
    // instead of repeating an order.
    m_playlist.setShuffleMode(on, m_shuffleGenerator);
    m_shuffleButton->setIcon(QPixmap::fromImage(AudioPlayerImages::imageNamed(
        on ? QStringLiteral("AudioPlayerShuffleOn_7.png") : QStringLiteral("AudioPlayerShuffleOff_7.png"))));
    updateSeekBar();
    // Reloads the rows in their new order and scrolls to the current song if it is out of view.
    updateSongTableForFile(m_playlist.audioFile());
}

void AudioPlayerController::createSongTableView()
{
    m_songTableView = new TableView(TableView::Plain, this);
    m_songTableView->setDataSource(this);
    m_songTableView->setDelegate(this);
    m_songTableView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The table, its viewport and its palette all have to let the background through; any one of
    // them left opaque would cover it.
    m_songTableView->setAutoFillBackground(false);
    m_songTableView->viewport()->setAutoFillBackground(false);
    m_songTableView->setFrameShape(QFrame::NoFrame);
    QPalette palette = m_songTableView->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Mid, QColor::fromRgbF(0.3, 0.3, 0.3));
    m_songTableView->setPalette(palette);
    // Starts hidden to match m_showingList, which begins as false.
    m_songTableView->hide();
}

int AudioPlayerController::tableViewNumberOfRowsInSection(TableView *, int)
{
    return int(m_playlist.audioFiles().size());
}

TableViewCell *AudioPlayerController::tableViewCellForRowAtIndexPath(TableView *tableView,
                                                                     IndexPath indexPath)
{
    auto *cell =
        static_cast<SongCell *>(tableView->dequeueReusableCellWithIdentifier(SongCell::reuseIdentifierName));
    // A reused cell still holds another row's contents, so every field below is set, even to empty
    // text or zero.
    if (!cell)
        cell = new SongCell;
    const Entry &file = m_playlist.audioFiles().at(indexPath.row);
    // Evenness follows the number shown, which counts from 1: row 1 is song 2 and therefore even.
    cell->setEven(indexPath.row % 2 == 1);
    cell->setSongIndex(indexPath.row + 1);
    cell->setFilePath(file->filePath());
    // Until the reader has been there the row shows the file name: no tag is read here.
    const bool known = hasTags(file);
    cell->setTitle(titleOf(file));
    cell->setArtist(known ? file->artist() : QString());
    cell->setAlbum(known ? file->album() : QString());
    cell->setDuration(known ? file->duration().toDouble() : 0.0);
    cell->setPlaying(file == m_playlist.audioFile());
    return cell;
}

bool AudioPlayerController::tableViewShouldIndentWhileEditingRowAtIndexPath(TableView *, IndexPath)
{
    return false;
}

void AudioPlayerController::tableViewDidSelectRowAtIndexPath(TableView *tableView, IndexPath indexPath)
{
    const QList<Entry> files = m_playlist.audioFiles();
    if (indexPath.row < 0 || indexPath.row >= files.size())
        return;
    // The list's old look fades into the new one over half a second.
    ViewTransition *fade = ViewTransition::begin(tableView, ViewTransition::Fade, 500);
    // The playlist's current entry changes before the reload, because each row decides whether it
    // is the playing one by comparing itself with audioFile().
    m_playlist.setAudioFile(files.at(indexPath.row));
    setSongWithFile(m_playlist.audioFile());
    tableView->reloadData();
    tableView->deselectRowAtIndexPath(indexPath, true);
    fade->commit();
    emit songChanged();
}

void AudioPlayerController::updateSongTableForFile(const Entry &file)
{
    m_songTableView->reloadData();
    // The rows are reloaded in any case; a null entry or one not in the list merely skips the
    // scrolling.
    const int row = int(m_playlist.audioFiles().indexOf(file));
    if (!file || row < 0)
        return;
    const QRectF rect = m_songTableView->rectForRowAtIndexPath({0, row});
    const qreal offset = m_songTableView->contentOffset();
    const qreal visible = height();
    // The bottom 95 points count as out of view. With a height of 600 and an offset of 100, a row
    // ending at 744 lies beyond 605, so the offset becomes 239 and the row ends 505 points down
    // the view.
    if (rect.top() < offset)
        m_songTableView->setContentOffset(rect.top(), true);
    else if (rect.bottom() > offset + visible - 95)
        m_songTableView->setContentOffset(rect.bottom() - visible + 95, true);
}

} // namespace zembo
