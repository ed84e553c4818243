// Reads the tags of one MP3 file in a process of its own, for tests that hold it to a memory
// bound:
//
//   tag_read_child PATH
//
// prints "title <t>", "artist <a>", "composer <c>" and "peak <KiB>" (the most resident memory
// the process held, VmHWM), and ends with 0.
#include "media/tags/AudioFile.h"

#include <QFile>

#include <cstdio>

using zembo::AudioFile;

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const QVariantMap tags = AudioFile::id3TagsForPath(QByteArray(argv[1]));
    for (const char *key : {"title", "artist", "composer"})
        std::printf("%s %s\n", key, qPrintable(tags.value(QString::fromLatin1(key)).toString()));
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            std::printf("peak %s\n", line.mid(6).trimmed().split(' ').first().constData());
    return 0;
}
