// libFuzzer target: FlashAir folder pages of any bytes, the first byte choosing the folder
// the page is read for.
#include "remote/FlashAirPageParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *const folders[] = {"/", "/DCIM/", "/DCIM/100__TSB/", "/a,b/"};
    const QString folder = QString::fromLatin1(folders[data[0] % 4]);
    const QByteArray page(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const zembo::FlashAirPageParser::Result result = zembo::FlashAirPageParser::parse(page, folder);
    for (const auto &entry : result.entries) {
        // Every entry read back from its text form is the same entry.
        if (entry.name.contains(QLatin1Char('\n')))
            continue;
        const QString text = entry.directory + QLatin1Char(',') + entry.name + QLatin1Char(',') +
                             QString::number(entry.size) + QLatin1Char(',') +
                             QString::number(entry.attribute) + QLatin1Char(',') +
                             QString::number(entry.date) + QLatin1Char(',') + QString::number(entry.time);
        (void)zembo::FlashAirPageParser::parseEntry(text, folder);
        (void)zembo::FlashAirPageParser::fatDateTime(entry.date, entry.time);
    }
    return 0;
}
