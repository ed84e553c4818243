#pragma once

#include "platform/foundation/MobileUserScope.h"
#include "platform/foundation/UserPathWalk.h"

#include <QByteArray>

#include <cerrno>
#include <optional>

#include <fcntl.h>

namespace zembo {

// A folder reached by UserPathWalk (links followed, the folder itself too), opened for reading
// with the ids the walk decided. While it lives the calling thread keeps those ids: when the
// mobile user could change the folder's path, every call the holder makes beneath it runs as
// that user, with that user's rights. "/" itself is root's.
class WalkedFolder
{
public:
    explicit WalkedFolder(const QByteArray &folder)
    {
        if (folder == "/") {
            // The top folder: no account but root may change it.
            m_fd = UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            return;
        }
        UserPathWalk::Options options;
        options.followEntryLink = true;
        options.openEntry = O_RDONLY | O_DIRECTORY;
        UserPathWalk walk = UserPathWalk::walk(UserPathWalk::absolute(folder), options);
        if (!walk.isValid())
            return;
        if (walk.userControls()) {
            m_asUser.emplace();
            if (!m_asUser->isActive()) {
                errno = EPERM;
                return;
            }
        }
        m_fd = walk.takeEntry();
    }

    // The folder's descriptor (-1 when the walk or the switch of ids failed; errno tells).
    int fd() const { return m_fd.get(); }

private:
    std::optional<MobileUserScope> m_asUser;
    UniqueFd m_fd;
};

} // namespace zembo
