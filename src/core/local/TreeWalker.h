#pragma once

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace zembo {

// Depth-first walk over the folders below an open folder, without recursion and with a
// bounded number of open descriptors, so that a tree of any depth (any user can make one of
// 100,000 nested folders in seconds) neither overflows the stack nor runs out of
// descriptors. Entries are reached relative to their open folder and never through a
// symbolic link. Deep down, the descriptors of the upper folders are given up (their
// remaining names read first) and taken again through ".." on the way back, checked to be
// the same folder; a folder that is its own ancestor (a bind mount) is not entered again.
// Any thread; one walk per object.
class TreeWalker
{
public:
    enum class Answer { Skip, Enter, Stop };

    struct Hooks
    {
        // An entry of the folder open at `folder` ("." and ".." left out); `type` is what the
        // folder told (DT_UNKNOWN when it told nothing). Enter goes into a folder.
        std::function<Answer(int folder, const char *name, unsigned char type)> entry;
        // The folder just opened to be entered, with its status; false: it is not listed.
        std::function<bool(int fd, const struct stat &st)> entered;
        // The folder could not be opened to be entered (errno in error).
        std::function<void(int folder, const char *name, int error)> notEntered;
        // A folder's listing has ended.
        std::function<void()> left;
    };

    TreeWalker();
    ~TreeWalker();
    TreeWalker(const TreeWalker &) = delete;
    TreeWalker &operator=(const TreeWalker &) = delete;

    // Walks the folder open at fd (left open). False when stopped (by `stop` or an entry's
    // Stop) or when a folder could not be taken again on the way back (the tree moved
    // meanwhile); the rest of the tree is then not walked.
    bool walk(int fd, const Hooks &hooks, const std::atomic<bool> *stop = nullptr);
    // The path of an entry of the folder being listed, below the walk's top folder: the
    // names of the folders entered and name, joined with "/" (for messages; as long as the
    // tree is deep).
    QByteArray path(const char *name) const;
    // Folders entered that were their own ancestors, and so not entered.
    size_t loopsSkipped() const { return m_loops; }

    // The most descriptors a walk holds open at once (its folders').
    static constexpr size_t openFolders = 64;

private:
    struct Identity;
    struct IdentityHash;
    struct Level;
    struct State;
    std::unique_ptr<State> m_state;
    size_t m_loops = 0;
};

} // namespace zembo
