#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>

namespace zembo::test {

// True when the run is CI's: a missing peer or tool is a failure there, not a skip.
bool inCI();

// Called by the test main first: the D-Bus session and system buses and the sound server that
// the environment names or implies (a desktop session's, the machine's) are replaced by
// addresses where nothing answers, so that no test reaches or starts the machine's services
// and none depends on whether they run. A test needing one starts its own and names it
// (SecretServicePeer, PrivateBus, PulseAudioServer, AvahiPeer). The system bus named by
// setOwnSystemBus stays.
void leaveTheMachinesServicesAlone();

// The system bus address (a string that lives as long as the program) of a program whose system
// bus is its own (AvahiPeer::isolateProcess, before main).
void setOwnSystemBus(const char *address);

// Skips the current test when a tool is missing outside CI; fails it in CI.
// Use as: if (!requireTool("plistutil")) return;
bool requireTool(const QString &program);

// Runs a program with arguments (no shell); returns its exit code, output in *out.
int runTool(const QString &program, const QStringList &arguments, QByteArray *out = nullptr,
            const QByteArray &input = {}, QByteArray *err = nullptr);

// The status of the entry at path itself (a link is not followed); a failed lstat fails
// the test and answers zeros.
struct stat lstatOf(const QString &path);

// True when an entry (a dangling link too) is at path.
bool entryExists(const QString &path);

// This run's scratch folder, <temp>/zembo-test-runs/<program>-<pid>, made on first use and
// removed when the program exits. A program that crashes or is killed leaves its folder behind;
// the first use in a later run removes the folders of programs that are no longer running.
// Temporary folders made under it (scratchTemplate) go with it.
QString runScratchDir();

// A QTemporaryDir template under runScratchDir(): QTemporaryDir dir{test::scratchTemplate()}.
QString scratchTemplate();

// Removes the tree at path by the bytes of its names (QDir and QTemporaryDir leave behind
// names that are not valid UTF-8); links are removed, never followed.
void removeTree(const QString &path);

// Removes the scratch folders of programs that are no longer running; answers how many.
int removeStaleRunScratchDirs();

// A temporary HOME with XDG folders under it, set in the environment for the
// lifetime of the object, so every well-known folder lands in a scratch place.
class ScratchHome
{
public:
    ScratchHome();
    ~ScratchHome();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    // The system folders the XDG lookups see, apart from the home so its listing stays as made.
    QTemporaryDir m_system;
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

// Leaves the process no sound server to reach or to start: none named, and a client
// configuration in home's folder that starts none. True when the stage holds.
bool leaveNoSoundServer(const ScratchHome &home);

// The process's time zone set to `zone` (a TZ value) while it lives, then put back as it was.
class ZoneGuard
{
public:
    explicit ZoneGuard(const char *zone);
    ~ZoneGuard();
    ZoneGuard(const ZoneGuard &) = delete;
    ZoneGuard &operator=(const ZoneGuard &) = delete;

private:
    QByteArray m_old;
    bool m_hadOld = false;
};

} // namespace zembo::test
