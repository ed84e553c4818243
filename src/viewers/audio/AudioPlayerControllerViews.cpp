/*
 * Builds and runs the screen of the audio player: artwork or song list in the middle, a fading
 * options panel on top, and a control bar at the bottom. loadView makes the widgets once and wires
 * their signals, and layoutViews then places them, again after each resize. toggleViews flips
 * between artwork and list, with m_showingList as the state that updateToggleButtonImage also
 * reads. Taps on the artwork container show or hide the options, and the choice is kept in the
 * preferences. The layout and title methods use the widgets without checking them, so loadView has
 * to run first.
 */
#include "AudioPlayerController.h"

#include "ArtworkMirrorView.h"
#include "AudioPlayerImages.h"
#include "ViewTransition.h"

#include "core/ui/BookmarkEditorRegistry.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/StringTable.h"
#include "platform/foundation/VisibleName.h"
#include "platform/media/MprisService.h"
#include "platform/prefs/Preferences.h"
#include "platform/ui/BarItem.h"
#include "platform/ui/Idiom.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QProxyStyle>
#include <QPushButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QToolButton>

#include <algorithm>

namespace zembo {

namespace {

// Height of the options panel, shared by layoutViews, toggleViews and showHideOptions so that they
// agree on its geometry.
constexpr int optionsHeight = 75;
// The song list ends this far above the bottom, so that its last row clears the control bar.
constexpr int listBottomClearance = 95;
// A single tap waits this long before the options change, see handleSingleTap.
constexpr int optionsToggleDelayMs = 500;
constexpr int flipMs = 1000;
// createTitleView writes the same 220 into the labels' geometry, so the two have to change
// together.
constexpr int titleViewWidth = 220;

// The seek bar: the platform's track with the player's thumb picture, the same whether or
// not the thumb is held.
class SeekBarStyle : public QProxyStyle
{
public:
    explicit SeekBarStyle(QImage knob) : m_knob(std::move(knob)) {}

    // Length and thickness both follow the picture's width, so the handle rectangle that the base
    // style works out is as wide as the thumb drawn over it.
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_SliderLength || metric == PM_SliderThickness)
            return knobSize().width();
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        // The cast gives null when the option is not a slider's; such a call goes to the base
        // style unchanged.
        const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_Slider || !slider) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // The base style paints from a copy with the handle bit cleared, which leaves just the
        // track. The handle's place is then asked for with the untouched option, and the picture
        // is centred on it.
        QStyleOptionSlider track = *slider;
        track.subControls &= ~SC_SliderHandle;
        QProxyStyle::drawComplexControl(control, &track, painter, widget);
        const QRect handle = subControlRect(CC_Slider, slider, SC_SliderHandle, widget);
        QRect knob(QPoint(), knobSize());
        knob.moveCenter(handle.center());
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(knob, m_knob);
        painter->restore();
    }

private:
    // Size in points, not pixels: a picture 48 pixels wide with a device pixel ratio of 2 counts
    // as 24.
    QSize knobSize() const { return (QSizeF(m_knob.size()) / m_knob.devicePixelRatio()).toSize(); }

    QImage m_knob;
};

QIcon iconNamed(const char *name)
{
    return QIcon(QPixmap::fromImage(AudioPlayerImages::imageNamed(QLatin1String(name))));
}

QLabel *makeLabel(QWidget *parent, const QString &text, Qt::Alignment alignment, const QColor &colour,
                  int size)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(alignment);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(size);
    label->setFont(font);
    // Mouse events pass through the label to the widget beneath, so text does not block taps meant
    // for the view under it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QPushButton *makeTransportButton(QWidget *parent, const char *image)
{
    auto *button = new QPushButton(parent);
    button->setFixedSize(50, 50);
    button->setFlat(true);
    // Without focus the button cannot take the space bar or the arrow keys, which keyPressEvent
    // handles for the whole screen.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(iconNamed(image));
    button->setIconSize(QSize(32, 32));
    // The radius of 25 is half the fixed 50 pixel size, so the pressed highlight is a full circle.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"
                                         "QPushButton:pressed { background: rgba(255, 255, 255, 60);"
                                         " border-radius: 25px; }"));
    return button;
}

QToolButton *makeOptionButton(QWidget *parent, const char *image)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(iconNamed(image));
    button->setIconSize(QSize(24, 24));
    // The radius of 20 is half the 40 pixels that layoutViews gives these buttons, which makes the
    // highlight round.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                         "QToolButton:pressed { background: rgba(255, 255, 255, 60);"
                                         " border-radius: 20px; }"));
    return button;
}

} // namespace

void AudioPlayerController::loadView()
{
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    // The three helpers run before m_backgroundView exists, so they parent their views to the
    // controller; the container and the list move into the background view below.
    createControlBar();
    createArtworkView();
    createSongTableView();

    m_backgroundView = new QWidget(this);
    m_backgroundView->setAutoFillBackground(true);
    m_backgroundView->setPalette(black);
    m_backgroundPicture = new QLabel(m_backgroundView);
    m_backgroundPicture->setScaledContents(true);
    m_backgroundPicture->setPixmap(
        QPixmap::fromImage(AudioPlayerImages::imageNamed(QStringLiteral("AudioPlayerTableBackground.png"))));
    m_artworkContainerView->setParent(m_backgroundView);
    m_songTableView->setParent(m_backgroundView);
    // An explicit hide keeps the list out of sight when the screen is shown; toggleViews shows it
    // later.
    m_songTableView->hide();

    m_doneItem = BarItem::systemItem(BarItem::SystemDone, this);
    connect(m_doneItem, &BarItem::triggered, this, &AudioPlayerController::doneAction);
    navigationItem()->setRightBarButtonItem(m_doneItem);
    const QImage albumInfo = AudioPlayerImages::imageNamed(QStringLiteral("AudioPlayerAlbumInfo_7.png"));
    // The button's size in points comes from its picture. updateToggleButtonImageSize returns to
    // this size whenever the bar is not the low landscape one.
    m_toggleButtonSize = (QSizeF(albumInfo.size()) / albumInfo.devicePixelRatio()).toSize();
    m_toggleButton = new QToolButton;
    m_toggleButton->setAutoRaise(true);
    m_toggleButton->setFocusPolicy(Qt::NoFocus);
    m_toggleButton->setFixedSize(m_toggleButtonSize);
    m_toggleButton->setIconSize(m_toggleButtonSize);
    // Its picture alone on the black bar: no light panel of the style's own on hover.
    m_toggleButton->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(m_toggleButton, &QToolButton::clicked, this, &AudioPlayerController::toggleViews);
    navigationItem()->setLeftBarButtonItem(BarItem::customWidget(m_toggleButton, this));

    createTitleView();
    m_controlBar->setParent(this);
    m_backgroundView->lower();
    m_controlBar->raise();
    // This has to follow createTitleView and the toggle button, because it writes the three labels
    // and ends by setting the button's icon.
    updateTitleAndArtwork();
    updateRepeatModeButton();
    setPlaying(false);
    layoutViews();
}

// Makes the bar's background picture, the four transport buttons and the volume slider; their
// places come from layoutViews.
void AudioPlayerController::createControlBar()
{
    m_controlBar = new QWidget(this);
    auto *bar = new QLabel(m_controlBar);
    // layoutViews finds the label again by this name and uses the result without a check, so both
    // spellings must stay equal.
    bar->setObjectName(QStringLiteral("controlBarBackground"));
    bar->setScaledContents(true);
    bar->setPixmap(
        QPixmap::fromImage(AudioPlayerImages::imageNamed(QStringLiteral("AudioPlayerBarBgnd.png"))));
    m_previousItem = makeTransportButton(m_controlBar, "AudioPlayerRewind_7.png");
    m_playItem = makeTransportButton(m_controlBar, "AudioPlayerPlay_7.png");
    m_pauseItem = makeTransportButton(m_controlBar, "AudioPlayerPause_7.png");
    m_nextItem = makeTransportButton(m_controlBar, "AudioPlayerFastForward_7.png");
    // The skip buttons report press and release separately instead of a click, so the handlers can
    // see how long one is held. keyPressEvent calls the same pairs.
    connect(m_previousItem, &QPushButton::pressed, this, &AudioPlayerController::rewindSongPressed);
    connect(m_previousItem, &QPushButton::released, this, &AudioPlayerController::rewindSongReleased);
    connect(m_nextItem, &QPushButton::pressed, this, &AudioPlayerController::forwardSongPressed);
    connect(m_nextItem, &QPushButton::released, this, &AudioPlayerController::forwardSongReleased);
    // layoutViews centres play and pause on the same spot, so which of them is visible decides
    // which one gets the click.
    connect(m_playItem, &QPushButton::clicked, this, &AudioPlayerController::playSong);
    connect(m_pauseItem, &QPushButton::clicked, this, &AudioPlayerController::pauseSong);
    // The stream's volume, kept across songs.
    m_volumeSlider = new QSlider(Qt::Horizontal, m_controlBar);
    // The range comes before the value, since a slider's default maximum is 99 and would cut 100
    // down. The signal is connected afterwards, so this first value does not reach the handler.
    m_volumeSlider->setRange(0, 100);
    m_volumeSlider->setValue(100);
    m_volumeSlider->setFocusPolicy(Qt::NoFocus);
    // Turns the slider's 0 to 100 into the output's 0 to 1, so 35 becomes 0.35. With no output
    // yet, the setting lives in the slider alone.
    connect(m_volumeSlider, &QSlider::valueChanged, this, [this](int value) {
        if (m_audioOutput)
            m_audioOutput->setVolume(float(value) / 100.0f);
    });
}

void AudioPlayerController::createArtworkView()
{
    m_artworkContainerView = new QWidget(this);
    m_artworkView = new ArtworkMirrorView(m_artworkContainerView);
    m_artworkDefaultImage = AudioPlayerImages::imageNamed(QStringLiteral("AudioPlayerNoArtwork.png"));
    m_artworkView->setImage(m_artworkDefaultImage);
    // The picture lets mouse events through to the container, where the tap recognisers are
    // attached.
    m_artworkView->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Creates the seek bar and the opacity effect used just below, and needs the container as its
    // parent, so it belongs between the two.
    createPlayOptionsView();
    m_seekBar->setValue(0);
    m_optionsVisible = Preferences::shared().showAudioOptions();
    // The saved choice is applied at once, without a fade, while the screen is being built.
    setOptionsAlpha(m_optionsVisible ? 1.0 : 0.0, false);

    m_doubleTap = new TapGestureRecognizer(m_artworkContainerView, 2);
    m_singleTap = new TapGestureRecognizer(m_artworkContainerView, 1);
    // The single tap counts only once the double tap has failed; otherwise a double tap would flip
    // the views and toggle the options as well.
    m_singleTap->requireGestureRecognizerToFail(m_doubleTap);
    connect(m_singleTap, &GestureRecognizer::recognized, this,
            [this] { handleSingleTap(m_singleTap->location()); });
    connect(m_doubleTap, &GestureRecognizer::recognized, this, &AudioPlayerController::handleDoubleTap);
}

// Fills the translucent panel over the artwork with the track number, times, seek bar and option
// buttons. The opacity effect belongs to the panel, so setOptionsAlpha fades the panel and its
// children together.
void AudioPlayerController::createPlayOptionsView()
{
    m_optionsView = new QWidget(m_artworkContainerView);
    m_optionsView->setAutoFillBackground(true);
    QPalette panel = m_optionsView->palette();
    panel.setColor(QPalette::Window, QColor::fromRgbF(0, 0, 0, 0.6));
    m_optionsView->setPalette(panel);
    m_optionsOpacity = new QGraphicsOpacityEffect(m_optionsView);
    m_optionsView->setGraphicsEffect(m_optionsOpacity);

    m_trackNumberLabel =
        makeLabel(m_optionsView, QStringLiteral("00 of 000000"), Qt::AlignCenter, Qt::white, 11);
    m_positionLabel =
        makeLabel(m_optionsView, QStringLiteral("00:00"), Qt::AlignRight | Qt::AlignVCenter, Qt::white, 14);
    m_remainderLabel = makeLabel(m_optionsView, QStringLiteral("-99:99"), Qt::AlignCenter, Qt::white, 14);
    m_seekBar = new QSlider(Qt::Horizontal, m_optionsView);
    m_seekBar->setRange(0, 1);
    m_seekBar->setFocusPolicy(Qt::NoFocus);
    auto *seekStyle =
        new SeekBarStyle(AudioPlayerImages::imageNamed(QStringLiteral("AudioPlayerScrubberKnob_7.png")));
    // A widget does not take ownership of a style set on it, so the slider is made the parent and
    // the style is deleted with it.
    seekStyle->setParent(m_seekBar);
    m_seekBar->setStyle(seekStyle);
    // valueChanged is emitted for changes made by code as well as by dragging, so moving the bar
    // from code also runs updateSongPosition unless its signals are blocked.
    connect(m_seekBar, &QSlider::valueChanged, this, &AudioPlayerController::updateSongPosition);
    m_repeatButton = makeOptionButton(m_optionsView, "AudioPlayerRepeatNone_7.png");
    connect(m_repeatButton, &QToolButton::clicked, this, &AudioPlayerController::updateRepeatMode);
    m_shuffleButton = makeOptionButton(m_optionsView, "AudioPlayerShuffleOff_7.png");
    connect(m_shuffleButton, &QToolButton::clicked, this, &AudioPlayerController::updateShuffleMode);
    // The import button is made only in this environment; layoutViews tests the pointer before
    // placing it.
    if (m_environment.existsGremlin)
        m_iPodImportButton = makeOptionButton(m_optionsView, "AudioPlayerIPodImport.png");
    // The bookmark button sits where the import button would be; it waits for the editor.
    m_bookmarkButton = makeOptionButton(m_optionsView, "AudioPlayerBookmarks.png");
    m_bookmarkButton->setToolTip(localizedString("Bookmarks"));
    // Availability is read here and again in viewWillAppear, so an editor registered in between is
    // picked up.
    m_bookmarkButton->setEnabled(BookmarkEditorRegistry::available());
    connect(m_bookmarkButton, &QToolButton::clicked, this, &AudioPlayerController::showBookmarks);
}

// The labels start with placeholder texts that updateTitleAndArtwork replaces during loadView. The
// font update at the end needs the three labels to exist.
void AudioPlayerController::createTitleView()
{
    m_titleView = new QWidget;
    m_titleView->setFixedSize(titleViewWidth, 42);
    m_artistLabel = makeLabel(m_titleView, QStringLiteral("Artist"), Qt::AlignCenter, Qt::lightGray, 12);
    m_titleLabel = makeLabel(m_titleView, QStringLiteral("Title"), Qt::AlignCenter, Qt::white, 12);
    m_albumLabel = makeLabel(m_titleView, QStringLiteral("Album"), Qt::AlignCenter, Qt::lightGray, 12);
    // The lines are 15 pixels high at -1, 12 and 26, so neighbouring boxes overlap by two pixels
    // and by one.
    m_artistLabel->setGeometry(0, -1, 220, 15);
    // 12.5 in whole pixels.
    m_titleLabel->setGeometry(0, 12, 220, 15);
    m_albumLabel->setGeometry(0, 26, 220, 15);
    navigationItem()->setTitleView(m_titleView);
    updateTitleViewForOrientation();
}

bool AudioPlayerController::isPortrait() const
{
    const QWidget *frame = window() ? window() : this;
    // Measures the whole window instead of this view, and a square window counts as portrait.
    return frame->height() >= frame->width();
}

// Places the views from the current width and height; it can run any number of times, as it sets
// absolute positions and sizes.
void AudioPlayerController::layoutViews()
{
    const int w = width();
    const int h = height();
    const int b = AudioPlayerImages::barHeight;
    m_backgroundView->setGeometry(0, 0, w, h);
    m_backgroundPicture->setGeometry(0, 0, w, h);
    m_artworkContainerView->setGeometry(0, 0, w, h);
    // A view 480 high gives a list of 385. The lower bound of 0 avoids a negative height in a
    // window shorter than the clearance.
    m_songTableView->setGeometry(0, 0, w, std::max(0, h - listBottomClearance));
    updateArtworkLayout();

    m_optionsView->setGeometry(0, 0, w, optionsHeight);
    m_trackNumberLabel->setGeometry(0, 5, w, 20);
    m_positionLabel->setGeometry(QRectF(7.5, 21, 50, 20).toRect());
    m_remainderLabel->setGeometry(QRectF(w - 59.5, 21, 52, 20).toRect());
    // Sixty pixels stay free at either end for the time labels: at a width of 320 the bar runs
    // from 60 to 260.
    m_seekBar->setGeometry(60, 19, std::max(0, w - 120), 25);
    m_repeatButton->setGeometry(16, 38, 40, 40);
    m_shuffleButton->setGeometry(w - 56, 38, 40, 40);
    // At a width of 320 the import button starts at 140 and the bookmark button at 184, four
    // pixels after its end. Without an import button the bookmark button takes 140.
    if (m_iPodImportButton) {
        m_iPodImportButton->setGeometry(w / 2 - 20, 38, 40, 40);
        m_bookmarkButton->setGeometry(w / 2 + 24, 38, 40, 40);
    } else {
        m_bookmarkButton->setGeometry(w / 2 - 20, 38, 40, 40);
    }

    m_controlBar->setGeometry(0, h - b, w, b);
    m_controlBar->findChild<QLabel *>(QStringLiteral("controlBarBackground"))->setGeometry(0, 0, w, b);
    // Centres a button on x and on a quarter of the bar's height. The volume slider below lies
    // around the three-quarter line, which gives the bar two rows.
    const auto centre = [b](QWidget *button, double x) {
        button->move(int(x - button->width() / 2.0), int(b / 4.0 - button->height() / 2.0));
    };
    // At a width of 320 the centres are 64 for previous, 160 for play and pause, and 256 for next.
    centre(m_previousItem, w / 5.0);
    centre(m_playItem, w / 2.0);
    centre(m_pauseItem, w / 2.0);
    centre(m_nextItem, 4.0 * w / 5.0);
    m_volumeSlider->setGeometry(QRectF(w / 10.0, 3.0 * b / 4.0 - 15, 8.0 * w / 10.0, 25).toRect());

    updateTitleViewForOrientation();
    updateToggleButtonImageSize();
}

void AudioPlayerController::updateArtworkLayout()
{
    // The largest square that fits, centred across and set at the top: 800 by 600 gives a side of
    // 600 at x = 100.
    const int side = std::min(width(), height());
    m_artworkView->setSquare(QPoint((width() - side) / 2, 0), side);
    // Keeps the artwork under its sibling, the options panel.
    m_artworkView->lower();
}

void AudioPlayerController::updateTitleViewForOrientation()
{
    // The title view keeps its width and takes the bar's height.
    if (NavigationController *navigation = navigationController())
        m_titleView->setFixedSize(titleViewWidth, navigation->navigationBar()->height());
    // The three lines use 12 pixel text in portrait and on a pad, and 9 pixels otherwise.
    const int size = isPortrait() || Idiom::isPad() ? 12 : 9;
    for (QLabel *label : {m_artistLabel, m_titleLabel, m_albumLabel}) {
        QFont font = label->font();
        font.setPixelSize(size);
        label->setFont(font);
    }
}

void AudioPlayerController::updateToggleButtonImageSize()
{
    QSize size = m_toggleButtonSize;
    if (!isPortrait() && !Idiom::isPad()) {
        NavigationController *navigation = navigationController();
        // In landscape off the pad the button is a square six pixels smaller than the bar: a
        // height of 32, also the fallback without a controller, gives 26.
        const int barHeight = navigation ? navigation->navigationBar()->height() : 32;
        size = QSize(barHeight - 6, barHeight - 6);
    }
    m_toggleButton->setFixedSize(size);
    m_toggleButton->setIconSize(size);
}

// Shows the current entry's texts and cover. Without an entry the texts are emptied and the
// default picture returns, so nothing of the previous song stays.
void AudioPlayerController::updateTitleAndArtwork()
{
    const Entry file = m_playlist.audioFile();
    // Artist and album wait for the tags, while the title is shown for any entry through titleOf.
    const bool known = file && hasTags(file);
    m_artistLabel->setText(known ? file->artist() : QString());
    m_titleLabel->setText(file ? visibleName(titleOf(file)) : QString());
    m_albumLabel->setText(known ? file->album() : QString());
    // Covers are looked up by the entry's address, not its path. A missing key gives a null image,
    // which selects the default picture.
    const QImage cover = file ? m_covers.value(file.get()) : QImage();
    m_artworkView->setImage(cover.isNull() ? m_artworkDefaultImage : cover);
    // Comes last because, while the list is showing, the button's icon is made from the picture
    // just set.
    updateToggleButtonImage();
}

void AudioPlayerController::updateToggleButtonImage()
{
    if (!m_showingList) {
        m_toggleButton->setIcon(iconNamed("AudioPlayerAlbumInfo_7.png"));
        return;
    }
    // The artwork scaled to the button and clipped to the rounded mask.
    const QImage artwork = m_artworkView->image();
    // Painted at twice the button's size for sharp display: a 30 by 30 button gives 60 by 60
    // pixels.
    const QSize size = m_toggleButtonSize * 2;
    QImage masked(size, QImage::Format_ARGB32_Premultiplied);
    masked.fill(Qt::transparent);
    QPainter p(&masked);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The mask goes in first because SourceIn then keeps the artwork only where the mask is
    // opaque, which rounds the corners.
    p.drawImage(QRect(QPoint(), size),
                AudioPlayerImages::imageNamed(QStringLiteral("AudioPlayerArtworkMask.png")));
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.drawImage(QRect(QPoint(), size), artwork);
    p.end();
    // The ratio is set after painting, so the rectangles above are in pixels; set earlier, they
    // would be scaled by two.
    masked.setDevicePixelRatio(2);
    m_toggleButton->setIcon(QPixmap::fromImage(masked));
}

void AudioPlayerController::toggleViews()
{
    // The flag changes first, since the flip's direction and updateToggleButtonImage both depend
    // on it.
    m_showingList = !m_showingList;
    // Both flips turn from the right towards the list and from the left back to the artwork.
    const ViewTransition::Kind flip =
        m_showingList ? ViewTransition::FlipFromRight : ViewTransition::FlipFromLeft;
    // The views are swapped between begin and commit, and the toggle button gets a flip of its own
    // with the same direction and duration.
    ViewTransition *backgroundFlip = ViewTransition::begin(m_backgroundView, flip, flipMs);
    if (m_showingList) {
        m_songTableView->setGeometry(0, 0, m_backgroundView->width(),
                                     std::max(0, m_backgroundView->height() - listBottomClearance));
        m_artworkContainerView->hide();
        m_songTableView->show();
        updateSongTableForFile(m_playlist.audioFile());
    } else {
        m_optionsView->setGeometry(0, 0, m_backgroundView->width(), optionsHeight);
        m_songTableView->hide();
        m_artworkContainerView->show();
    }
    backgroundFlip->commit();
    ViewTransition *buttonFlip = ViewTransition::begin(m_toggleButton, flip, flipMs);
    updateToggleButtonImage();
    buttonFlip->commit();
}

// Opacity alone does not stop a widget from receiving the mouse, so a panel at 0 is also made
// transparent to it and taps reach the container. In the animated case this switches as the fade
// starts, not when it ends.
void AudioPlayerController::setOptionsAlpha(double alpha, bool animated)
{
    if (!animated) {
        m_optionsOpacity->setOpacity(alpha);
        m_optionsView->setAttribute(Qt::WA_TransparentForMouseEvents, alpha == 0);
        return;
    }
    // No start value is set, so the fade begins at the present opacity, even halfway through an
    // earlier one. The animation deletes itself when it stops.
    auto *fade = new QPropertyAnimation(m_optionsOpacity, "opacity", this);
    fade->setDuration(500);
    fade->setEndValue(alpha);
    m_optionsView->setAttribute(Qt::WA_TransparentForMouseEvents, alpha == 0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void AudioPlayerController::showHideOptions()
{
    m_optionsVisible = !m_optionsVisible;
    setOptionsAlpha(m_optionsVisible ? 1.0 : 0.0, true);
    // createArtworkView reads this value the next time the screen is built.
    Preferences::shared().setShowAudioOptions(m_optionsVisible);
    m_optionsView->setGeometry(0, 0, m_backgroundView->width(), optionsHeight);
}

void AudioPlayerController::handleSingleTap(QPointF point)
{
    // A tap inside the visible panel, for example between two buttons, does not hide it. Once the
    // panel is hidden, the same area counts as artwork.
    if (m_optionsVisible && m_optionsView->geometry().contains(point.toPoint()))
        return;
    // The delayed call may outlive the controller; the guarded pointer is then null and the call
    // does nothing.
    QPointer<AudioPlayerController> self(this);
    m_optionsCall->start(optionsToggleDelayMs, [self] {
        if (self)
            self->showHideOptions();
    });
}

void AudioPlayerController::handleDoubleTap()
{
    toggleViews();
}

void AudioPlayerController::resizeEvent(QResizeEvent *event)
{
    Screen::resizeEvent(event);
    layoutViews();
}

void AudioPlayerController::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
        remoteControlReceivedWithEvent(103);
        break;
    case Qt::Key_Left:
        // Press and release follow each other directly, so the key acts as a brief press of the
        // button with no hold.
        rewindSongPressed();
        rewindSongReleased();
        break;
    case Qt::Key_Right:
        forwardSongPressed();
        forwardSongReleased();
        break;
    case Qt::Key_Escape:
        doneAction();
        break;
    default:
        Screen::keyPressEvent(event);
        // Other keys return early, so the base class decides whether the event is accepted.
        return;
    }
    event->accept();
}

void AudioPlayerController::viewWillAppear(bool animated)
{
    Screen::viewWillAppear(animated);
    updateTitleViewForOrientation();
    m_bookmarkButton->setEnabled(BookmarkEditorRegistry::available());
}

void AudioPlayerController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    m_isDisplaying = true;
    // The MPRIS service is registered while the screen is showing; viewWillDisappear takes it
    // back.
    if (m_mpris)
        m_mpris->registerService();
    // Key events go to the focused widget, so keyPressEvent depends on this.
    setFocus();
}

void AudioPlayerController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    if (m_mpris)
        m_mpris->unregisterService();
    m_isDisplaying = false;
    dismissNoAudioOutputAlert();
}

StatusBarStyle AudioPlayerController::preferredStatusBarStyle() const
{
    return StatusBarStyle::Light;
}

} // namespace zembo
