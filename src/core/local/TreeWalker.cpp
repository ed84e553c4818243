/*
 * Walks a folder tree with an explicit stack of levels instead of recursion. walk() takes one name
 * at a time from the deepest level, asks the entry hook about it, and either pushes the opened
 * folder or goes on; an exhausted level is popped and the walk resumes in the one above. Past the
 * descriptor limit the uppermost open level reads its remaining names into memory and closes. The
 * stack and the set of identities on it change together, which is how a folder that is its own
 * ancestor is recognised.
 */
#include "local/TreeWalker.h"

#include <cerrno>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace zembo {

namespace {

bool isDotOrDotDot(const char *n)
{
    return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

} // namespace

struct TreeWalker::Identity
{
    dev_t device;
    ino_t inode;
    bool operator==(const Identity &) const = default;
};

struct TreeWalker::IdentityHash
{
    size_t operator()(const Identity &i) const
    {
        return std::hash<uint64_t>()(uint64_t(i.inode) * 31 + i.device);
    }
};

// One folder on the way down: listed through its stream while its descriptor is open, from
// the names read ahead once that was given up.
struct TreeWalker::Level
{
    DIR *stream = nullptr;
    int fd = -1; // the stream's descriptor, or one taken again through ".."; -1 when given up
    Identity identity{};
    std::string name; // its name in the folder above
    std::vector<std::pair<std::string, unsigned char>> ahead;
    // Names are passed by index and not erased, so the pointer given to the hooks stays valid
    // while they run.
    size_t aheadAt = 0;

    void close()
    {
        // closedir() also closes the descriptor, so only one of the two is closed; the reset below
        // makes a second call harmless.
        if (stream)
            ::closedir(stream);
        else if (fd >= 0)
            ::close(fd);
        stream = nullptr;
        fd = -1;
    }
    // Reads the rest of the listing and gives the descriptor up.
    void giveUp()
    {
        // A level taken again through ".." has no stream: its unread names are already in ahead,
        // and only the descriptor goes.
        if (stream)
            while (const dirent *e = ::readdir(stream))
                if (!isDotOrDotDot(e->d_name))
                    ahead.emplace_back(e->d_name, e->d_type);
        close();
    }
};

struct TreeWalker::State
{
    std::vector<Level> levels;
    // Levels below this index have given up their descriptors.
    size_t firstOpen = 0;
    // Identities of the levels now on the stack. They are erased on the way up, so a folder is
    // refused only below itself, not when met again in another branch.
    std::unordered_set<Identity, IdentityHash> onPath;

    // After an early stop levels are still open; they are closed here, when the walker goes or
    // walk() replaces the state.
    ~State()
    {
        for (Level &l : levels)
            l.close();
    }
};

TreeWalker::TreeWalker() = default;
TreeWalker::~TreeWalker() = default;

QByteArray TreeWalker::path(const char *name) const
{
    QByteArray p;
    // Level 0 is the top folder and has no name, so it is left out: levels "", "a", "b" and the
    // name "c" give "a/b/c".
    if (m_state)
        for (size_t i = 1; i < m_state->levels.size(); ++i)
            p += QByteArray::fromStdString(m_state->levels[i].name) + '/';
    return p + name;
}

bool TreeWalker::walk(int fd, const Hooks &hooks, const std::atomic<bool> *stop)
{
    m_state = std::make_unique<State>();
    State &s = *m_state;
    // Takes over the descriptor opened: the level's stream owns it from here on.
    const auto push = [&](int opened, const struct stat &st, const char *name) {
        Level level;
        level.fd = opened;
        level.stream = ::fdopendir(opened);
        if (!level.stream) {
            ::close(opened);
            return;
        }
        level.identity = {st.st_dev, st.st_ino};
        level.name = name;
        s.onPath.insert(level.identity);
        s.levels.push_back(std::move(level));
        // With a limit of 64, the 65th level makes level 0 give up and firstOpen become 1; the
        // deepest level always stays open.
        if (s.levels.size() - s.firstOpen > openFolders)
            s.levels[s.firstOpen++].giveUp();
    };

    // Closing the stream closes its descriptor, so the walk lists a duplicate and the caller's fd
    // stays open.
    const int top = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    struct stat topStatus;
    if (top < 0 || ::fstat(top, &topStatus) != 0) {
        if (top >= 0)
            ::close(top);
        return true;
    }
    push(top, topStatus, "");

    while (!s.levels.empty()) {
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        Level &current = s.levels.back();
        const char *name = nullptr;
        unsigned char type = DT_UNKNOWN;
        if (current.stream) {
            const dirent *e = ::readdir(current.stream);
            while (e && isDotOrDotDot(e->d_name))
                e = ::readdir(current.stream);
            if (e) {
                name = e->d_name;
                type = e->d_type;
            }
        } else if (current.aheadAt < current.ahead.size()) {
            const auto &next = current.ahead[current.aheadAt++];
            name = next.first.c_str();
            type = next.second;
        }

        if (!name) {
            // Back up: the folder above is taken again through ".." when it was given up.
            Level done = std::move(current);
            // Level has no destructor, so dropping the moved-from element closes nothing; done
            // still holds the descriptor needed for "..".
            s.levels.pop_back();
            s.onPath.erase(done.identity);
            bool back = true;
            if (!s.levels.empty() && s.levels.size() - 1 < s.firstOpen) {
                Level &above = s.levels.back();
                const int again = ::openat(done.fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                struct stat st;
                // If the finished folder was moved meanwhile, ".." leads to another parent, where
                // the names read ahead would be looked up in the wrong folder.
                if (again >= 0 && ::fstat(again, &st) == 0 &&
                    Identity{st.st_dev, st.st_ino} == above.identity) {
                    above.fd = again;
                    // This level counts as open again, so later pushes measure the limit from it.
                    s.firstOpen = s.levels.size() - 1;
                } else {
                    if (again >= 0)
                        ::close(again);
                    back = false;
                }
            }
            done.close();
            if (hooks.left)
                hooks.left();
            if (!back)
                return false;
            continue;
        }

        const int folder = current.fd;
        const Answer answer = hooks.entry ? hooks.entry(folder, name, type) : Answer::Skip;
        if (answer == Answer::Stop)
            return false;
        if (answer != Answer::Enter)
            continue;
        const int opened = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (opened < 0) {
            if (hooks.notEntered)
                hooks.notEntered(folder, name, errno);
            continue;
        }
        struct stat st;
        if (::fstat(opened, &st) != 0) {
            // Saved first, because close() may change errno.
            const int error = errno;
            ::close(opened);
            if (hooks.notEntered)
                hooks.notEntered(folder, name, error);
            continue;
        }
        if (s.onPath.count({st.st_dev, st.st_ino})) {
            ++m_loops;
            ::close(opened);
            continue;
        }
        if (hooks.entered && !hooks.entered(opened, st)) {
            ::close(opened);
            continue;
        }
        // `name` may point into the stream that push() reads ahead: copied first.
        const std::string copied(name);
        push(opened, st, copied.c_str());
    }
    return true;
}

} // namespace zembo
