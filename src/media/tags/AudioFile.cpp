#include "media/tags/AudioFile.h"

#include "media/tags/BufferedByteSource.h"
#include "media/tags/FileByteSource.h"
#include "media/tags/ID3TagReader.h"
#include "media/tags/MPEG4AtomReader.h"
#include "media/tags/MPEGAudioFrame.h"
#include "media/tags/TagLibByteStream.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cstring>

#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

namespace zembo {

namespace {

// How far behind the ID3v2 tag the first audio frame is looked for.
constexpr uint64_t kFrameSearchWindow = uint64_t(64) << 10;

// The most frames of a tag handed to TagLib: far more than tags hold (a few dozen; a
// podcast's chapters some hundreds), few enough that their objects take some megabytes.
constexpr uint64_t kMostTagLibFrames = 10000;

bool isStopping(const std::atomic<bool> *stop)
{
    return stop && stop->load();
}

QString fromTagLib(const TagLib::String &text)
{
    return QString::fromStdString(text.to8Bit(true)).trimmed();
}

QVariant toVariant(const MPEG4Value &value)
{
    if (const auto *text = std::get_if<std::string>(&value))
        return QString::fromStdString(*text);
    if (const auto *number = std::get_if<uint64_t>(&value))
        return QVariant::fromValue<qulonglong>(*number);
    return {};
}

QString fileNameWithoutExtension(const QString &path)
{
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    if (name.isEmpty())
        return path;
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

bool isMPEG4Extension(const QString &extension)
{
    return extension == u"m4a" || extension == u"m4r" || extension == u"aac" || extension == u"alac";
}

// The duration from the first frame, looked for only a little way behind the tag.
void insertDuration(QVariantMap &tags, ByteSource &source, uint64_t audioStart)
{
    BufferedByteSource buffered(source);
    uint64_t frameAt = 0;
    const std::optional<MPEGAudioFrame> frame =
        MPEGAudioFrame::findStreamStart(buffered, audioStart, kFrameSearchWindow, &frameAt);
    if (!frame)
        return;
    uint64_t end = source.size();
    uint8_t trailer[3];
    if (end >= 128 && source.readAt(end - 128, trailer, 3) && std::memcmp(trailer, "TAG", 3) == 0)
        end -= 128;
    const double seconds = frame->durationInSeconds(buffered, frameAt, end);
    if (seconds > 0)
        tags.insert(QStringLiteral("approximate duration in seconds"), seconds);
}

QVariantMap largeTagTags(ByteSource &source, const std::atomic<bool> *stop)
{
    QVariantMap tags;
    const auto reader = ID3TagReader::createWithSourceFramesToRead(
        source, ID3TagReader::FrameAll & ~ID3TagReader::FramePicture, stop);
    if (!reader)
        return tags;
    auto putText = [&tags](const char *key, const std::optional<std::string> &value) {
        if (value && !value->empty())
            tags.insert(QString::fromLatin1(key), QString::fromStdString(*value));
    };
    putText("title", reader->title());
    putText("artist", reader->artist());
    putText("album", reader->album());
    putText("genre", reader->genre());
    auto putNumber = [&tags](const char *key, std::optional<int32_t> value) {
        if (value && *value > 0)
            tags.insert(QString::fromLatin1(key), QVariant::fromValue<qulonglong>(qulonglong(*value)));
    };
    putNumber("track number", reader->trackNumber());
    putNumber("disk number", reader->partOfSet());
    return tags;
}

} // namespace

AudioFile::AudioFile(const QString &path) : m_filePath(path) {}

AudioFile::AudioFile(const QByteArray &pathBytes)
    : m_filePath(QFile::decodeName(pathBytes)), m_pathBytes(pathBytes)
{}

QByteArray AudioFile::pathBytes() const
{
    return m_pathBytes.isEmpty() ? QFile::encodeName(m_filePath) : m_pathBytes;
}

void AudioFile::initFileInfo() const
{
    if (m_initialized)
        return;
    m_initialized = true;
    const QString extension = QFileInfo(m_filePath).suffix().toLower();
    if (extension == u"mp3")
        m_fileInfoDict = id3TagsForPath(pathBytes(), m_stop);
    else if (isMPEG4Extension(extension))
        m_fileInfoDict = mpeg4TagsForPath(pathBytes());
    if (m_debug) {
        for (auto it = m_fileInfoDict.cbegin(); it != m_fileInfoDict.cend(); ++it)
            ZLOG("  key: '%s', value: '%s'", qUtf8Printable(it.key()), qUtf8Printable(it.value().toString()));
    }
}

QVariantMap AudioFile::fileInfoDict() const
{
    return m_fileInfoDict;
}

void AudioFile::setFileInfoDict(const QVariantMap &tags)
{
    m_fileInfoDict = tags;
    m_initialized = true;
}

QVariantMap AudioFile::id3TagsForPath(const QByteArray &path, const std::atomic<bool> *stop)
{
    QVariantMap tags;
    // Only regular files: a pipe or device named like a song must not block the reader.
    FileByteSource source(path.toStdString());
    if (!source.isOpen()) {
        ZLOG("could not open audio file %s", path.constData());
        return tags;
    }
    // TagLib looks for the tag and the first frame through the whole file unless one of them
    // stands at its start: only such files go to it, through the descriptor checked here,
    // and it reads the tags alone. Where the audio starts is taken from the ID3v2 header.
    uint64_t audioStart = 0;
    uint8_t head[10];
    if (source.readAt(0, head, sizeof head) && ID3TagReader::findHeader(head, sizeof head)) {
        const uint64_t tagSize = ID3TagReader::getUnsynchsafeUInt(head + 6);
        audioStart = 10 + tagSize + (head[3] >= 4 && (head[5] & 0x10) ? 10 : 0);
        // TagLib holds a tag whole, copies of its pictures, and an object of some hundred
        // bytes for every frame (embedded ones included): a tag larger than the largest
        // picture taken, or of more frames than kMostTagLibFrames, is read by our own reader,
        // which passes over the rest.
        std::optional<uint64_t> frames;
        if (tagSize <= ID3TagReader::maximumPictureBytes)
            frames = ID3TagReader::countFrames(source, kMostTagLibFrames, stop);
        if (isStopping(stop))
            return tags;
        if (!frames || *frames > kMostTagLibFrames) {
            tags = largeTagTags(source, stop);
            if (!isStopping(stop))
                insertDuration(tags, source, audioStart);
            return tags;
        }
    } else {
        // Two frames that agree, as TagLib checks them before it gives up looking for a tag.
        // Layer I, which no MP3 file holds, is left to the file name.
        const std::optional<MPEGAudioFrame> first = MPEGAudioFrame::streamStartAt(source, 0);
        if (!first || first->layer() == 1) {
            ZLOG("could not open audio file %s", path.constData());
            return tags;
        }
    }
    TagLibByteStream stream(source, path.toStdString());
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid()) {
        ZLOG("could not open audio file %s", path.constData());
        return tags;
    }
    auto putText = [&tags](const char *key, const QString &value) {
        if (!value.isEmpty())
            tags.insert(QString::fromLatin1(key), value);
    };
    if (const TagLib::Tag *tag = file.tag()) {
        putText("title", fromTagLib(tag->title()));
        putText("artist", fromTagLib(tag->artist()));
        putText("album", fromTagLib(tag->album()));
        putText("genre", fromTagLib(tag->genre()));
        putText("comments", fromTagLib(tag->comment()));
        if (tag->year() > 0)
            tags.insert(QStringLiteral("year"), QVariant::fromValue<qulonglong>(tag->year()));
        if (tag->track() > 0)
            tags.insert(QStringLiteral("track number"), QVariant::fromValue<qulonglong>(tag->track()));
    }
    const TagLib::PropertyMap properties = file.properties();
    auto firstOf = [&properties](const char *name) {
        const auto found = properties.find(name);
        return found == properties.end() || found->second.isEmpty() ? QString()
                                                                    : fromTagLib(found->second.front());
    };
    putText("album artist", firstOf("ALBUMARTIST"));
    putText("composer", firstOf("COMPOSER"));
    const int disk = firstOf("DISCNUMBER").section(u'/', 0, 0).toInt();
    if (disk > 0)
        tags.insert(QStringLiteral("disk number"), QVariant::fromValue<qulonglong>(qulonglong(disk)));

    insertDuration(tags, source, audioStart);
    return tags;
}

QVariantMap AudioFile::mpeg4TagsForPath(const QByteArray &path) const
{
    QVariantMap tags;
    const std::string localPath = path.toStdString();
    FileByteSource file(localPath);
    if (!file.isOpen()) {
        ZLOG("Could not open file %s for reading", path.constData());
        return tags;
    }
    MPEG4AtomReader reader(file, localPath);
    reader.setDebug(m_debug);
    reader.setMoovRead(m_moovRead);
    const MPEG4Tags found = reader.readTags();
    m_moovRead = reader.isMoovRead();
    m_coverOffset = reader.coverOffset();
    for (const auto &[key, value] : found) {
        const QVariant converted = toVariant(value);
        if (converted.isValid())
            tags.insert(QString::fromStdString(key), converted);
    }
    return tags;
}

QVariant AudioFile::value(const char *key) const
{
    initFileInfo();
    return m_fileInfoDict.value(QString::fromLatin1(key));
}

QString AudioFile::text(const char *key) const
{
    const QVariant found = value(key);
    return found.isValid() ? found.toString() : QString();
}

QString AudioFile::title() const
{
    const QString found = text("title");
    return found.trimmed().isEmpty() ? fileNameWithoutExtension(m_filePath) : found;
}

QString AudioFile::artist() const
{
    const QString found = text("artist");
    return found.isNull() ? text("album artist") : found;
}

QString AudioFile::album() const
{
    return text("album");
}

QString AudioFile::composer() const
{
    return text("composer");
}

QString AudioFile::genre() const
{
    return text("genre");
}

QVariant AudioFile::duration() const
{
    return value("approximate duration in seconds");
}

QVariant AudioFile::trackNumber() const
{
    return value("track number");
}

QVariant AudioFile::diskNumber() const
{
    return value("disk number");
}

QImage AudioFile::mpeg4Cover() const
{
    const std::string localPath = pathBytes().toStdString();
    FileByteSource file(localPath);
    if (!file.isOpen()) {
        ZLOG("Could not open file %s for reading", localPath.c_str());
        return {};
    }
    MPEG4AtomReader reader(file, localPath);
    reader.setPosition(m_coverOffset);
    const MPEG4Tags found = reader.readAtomTags("IMAGE.covr");
    const auto cover = found.find("cover");
    if (cover == found.end())
        return {};
    const auto &bytes = std::get<MPEG4ImageData>(cover->second).bytes;
    return QImage::fromData(bytes.data(), int(std::min<size_t>(bytes.size(), INT_MAX)));
}

QImage AudioFile::cover() const
{
    initFileInfo();
    if (m_coverOffset != 0) {
        const QImage image = mpeg4Cover();
        if (!image.isNull())
            return image;
    }
    // Beside the file, found by the bytes of its folder (which need not be UTF-8).
    const QByteArray path = pathBytes();
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : path.left(slash);
    for (const char *name : {"folder.jpg", "cover.jpg"}) {
        QFile file;
        QImage image;
        if (RegularFile::open(file, folder + '/' + name, RegularFile::Links::Follow) &&
            image.load(&file, nullptr))
            return image;
    }
    if (QFileInfo(m_filePath).suffix().toLower() == u"mp3") {
        const auto reader =
            ID3TagReader::createWithFileFramesToRead(pathBytes().toStdString(), ID3TagReader::FrameAll);
        if (reader && !reader->albumArtData().empty()) {
            const auto &bytes = reader->albumArtData();
            return QImage::fromData(bytes.data(), int(std::min<size_t>(bytes.size(), INT_MAX)));
        }
    }
    return {};
}

} // namespace zembo
