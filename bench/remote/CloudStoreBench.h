#pragma once

#include "RemoteStoreBench.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <initializer_list>
#include <utility>

namespace zembo {

class FileHandler;
class MemoryPasteboard;

namespace test {
class FakeCloudPeer;
}

// What the Dropbox and Box benchmarks share: their options, the tools they need, a file of
// random bytes, the sign-in through a fake's authorize and token endpoints, and the timed
// steps both run the same way.
struct CloudBenchOptions
{
    qint64 megabytes = 256;
    qint64 sessionMegabytes = 1024;
    int entries = 10000;
};
// --megabytes N, --session-megabytes S, --entries M.
CloudBenchOptions cloudBenchOptions(const QStringList &arguments);
// Whether every tool is there; a missing one is named (and fails the run in CI: `exitCode`).
bool cloudBenchTools(const char *bench, std::initializer_list<const char *> tools, int &exitCode);
// The peak resident size of this process so far, KiB.
long peakKiB();
bool makeRandomFile(const QString &path, qint64 megabytes);
// Takes a code from the fake's authorize address and hands it to `exchange`; whether the
// account was signed in.
bool signInThroughFake(
    test::FakeCloudPeer &fake, const QString &clientId, const QString &redirect,
    const QList<std::pair<QString, QString>> &extraQuery,
    const std::function<void(const QString &code, std::function<void(bool)> done)> &exchange);
// Milliseconds a view download of url into cache took; -1 when it failed or the size is off.
double timedViewDownload(FileHandler &store, WaitingDelegate &delegate, const QUrl &url, const QString &cache,
                         qint64 size);
// Milliseconds a paste of the local file into target took until the browsers were updated;
// -1 when it failed or `arrived` does not have the file's size then.
double timedUpload(FileHandler &store, WaitingDelegate &delegate, MemoryPasteboard &pasteboard,
                   const QString &local, const QUrl &target, const QString &arrived);
// Milliseconds a shell script took with these variables in its environment, -1 when it
// failed.
double timeScript(const QString &script, const QList<std::pair<QString, QString>> &environment = {});
// Cuts the file into pieces of `size` bytes named c0000, c0001, … in `folder`; their number,
// 0 when the file could not be cut.
int splitFile(const QString &path, qint64 size, const QString &folder);
// A name beside `path` for the same file (a hard link), so that a second upload of it needs no
// second copy on the disk; empty when it could not be made.
QString secondName(const QString &path, const QString &name);
// The peak memory this process grows by while the store uploads the local file (through a
// session), printed; false when the upload failed.
bool reportUploadMemory(FileHandler &store, WaitingDelegate &delegate, MemoryPasteboard &pasteboard,
                        const QString &local, const QUrl &target, const QString &arrived);

} // namespace zembo
