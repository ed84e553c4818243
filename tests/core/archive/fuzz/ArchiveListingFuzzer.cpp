// Random bytes through the archive listing and test, as the archive browser runs them on a
// file it is given: every format and filter libarchive reads, content deciding, and the
// password check of an encrypted member. The sanitizers catch what goes wrong.
#include "core/archive/ArchiveReader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

using zembo::ArchiveReader;

namespace {

// The scratch file's name, for its removal at exit (a plain array outlives every object).
char s_scratchName[4096];

// One scratch file per process, rewritten for every input and removed at exit.
const QString &scratchFile()
{
    static const QString path = [] {
        QByteArray name = qgetenv("TMPDIR");
        if (name.isEmpty())
            name = "/tmp";
        name += "/archive-fuzz-XXXXXX";
        if (size_t(name.size()) >= sizeof s_scratchName)
            std::abort();
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            std::abort();
        ::close(fd);
        std::memcpy(s_scratchName, name.constData(), size_t(name.size()) + 1);
        std::atexit([] { ::unlink(s_scratchName); });
        return QString::fromLocal8Bit(name);
    }();
    return path;
}

bool writeScratch(const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(scratchFile().toLocal8Bit().constData(), "wb");
    if (!f)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!writeScratch(data, size))
        std::abort();
    {
        ArchiveReader reader(scratchFile(), std::nullopt);
        static_cast<void>(reader.list());
    }
    {
        ArchiveReader reader(scratchFile(), QStringLiteral("pw"));
        static_cast<void>(reader.test());
    }
    return 0;
}
