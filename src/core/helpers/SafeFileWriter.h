#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>

namespace zembo {

class SafeFolder;

// Replaces a file's contents without harm to what the file is: the bytes go to a private
// temporary beside the file (never through a link planted there), are flushed, take the
// file's owner, group, mode (set-ID bits included) and extended attributes (ACLs), and
// replace the file by rename only while the name still holds the file noted at load; the
// folder is flushed last. A link at the file's name is written through to the file it
// names (noted once, at load), never replaced by a plain file. The noted path is walked once
// when saving (UserPathWalk): as root for another account the file is replaced with that
// account's ids wherever it could change the path. Any thread.
class SafeFileWriter
{
public:
    // The file as noted at load.
    struct Identity
    {
        QString resolvedPath;         // links resolved, as text (for messages)
        QByteArray resolvedPathBytes; // the same as the bytes the system sees: what is written
        dev_t device = 0;
        ino_t inode = 0;
        mode_t mode = 0;
        uid_t uid = 0;
        gid_t gid = 0;
    };
    enum class Result { Saved, ChangedMeanwhile, Failed };
    struct Outcome
    {
        Result result = Result::Failed;
        QString error; // "The file … could not be saved (…)." for Failed
    };

    // False (with the reason) when the file cannot be noted.
    static bool noteFile(const QString &path, Identity *identity, QString *reason = nullptr);
    // The same for a path given as bytes (a name need not be UTF-8).
    static bool noteFile(const QByteArray &path, Identity *identity, QString *reason = nullptr);
    // replaceChanged: write even when another file now stands at the name.
    static Outcome save(const Identity &identity, const QByteArray &bytes, bool replaceChanged = false);

    // Tests: where the temporary names come from (null: random names).
    static void setTemporaryNameSource(std::function<QString(const QString &fileName)> source);

private:
    // The replacement beneath the folder the noted path's walk reached.
    static Outcome replaceBeneath(const SafeFolder &dir, const QByteArray &name, const Identity &identity,
                                  const QByteArray &bytes, bool replaceChanged);
};

} // namespace zembo
