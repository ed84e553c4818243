/*
 * Fills a FileStat through the Linux statx call; the text overload encodes its path and hands over
 * to the byte overload.
 */
#include "core/helpers/FileStat.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace zembo {

std::optional<FileStat> FileStat::lstat(const QString &path)
{
    return lstat(QFile::encodeName(path));
}

std::optional<FileStat> FileStat::lstat(const QByteArray &name)
{
    if (name.isEmpty())
        return std::nullopt;
    struct statx sx
    {
    };
    if (::statx(AT_FDCWD, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    FileStat st;
    st.mode = sx.stx_mode;
    st.uid = sx.stx_uid;
    st.gid = sx.stx_gid;
    st.inode = sx.stx_ino;
    st.size = sx.stx_size;
    st.modificationTime = sx.stx_mtime.tv_sec;
    st.changeTime = sx.stx_ctime.tv_sec;
    // The mask bit is set only when the file system supplied a birth time; without this test a
    // zero would pass for 1970.
    if (sx.stx_mask & STATX_BTIME)
        st.birthTime = sx.stx_btime.tv_sec;
    return st;
}

} // namespace zembo
