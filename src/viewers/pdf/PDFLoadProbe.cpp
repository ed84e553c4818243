#include "viewers/pdf/PDFLoadProbe.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RegularFile.h"
#include "viewers/pdf/PDFProbeAnswer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zembo {

namespace {

std::atomic<int> probesRunning{0};

// How long after the load of the document named at the start the next probe starts.
constexpr std::chrono::milliseconds nextProbeAfterStart{500};

// The longest answer a probe gives.
constexpr qsizetype answerBytes = 64;

// A descriptor closed when its holder goes.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    // Lets go of the descriptor without closing it.
    int release() { return std::exchange(m_fd, -1); }
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// A copy of fd numbered above the standard three and 3 itself, so that the child's dup2 onto
// those numbers always makes a new descriptor.
int above3(int fd)
{
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

// A probe started and waiting for its document; its socket end here.
struct Started
{
    pid_t pid = -1;
    int socket = -1;
};

// A probe handed a document as the program started, and that file as it was then.
struct Early
{
    Started probe;
    struct stat file = {};
    bool dropScheduled = false; // its end at the time limit, once the program runs
};

// The same file, not changed since (a write changes its change time).
bool unchanged(const struct stat &then, const struct stat &now)
{
    return then.st_dev == now.st_dev && then.st_ino == now.st_ino && then.st_size == now.st_size &&
           then.st_mtim.tv_sec == now.st_mtim.tv_sec && then.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
           then.st_ctim.tv_sec == now.st_ctim.tv_sec && then.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

std::mutex readyMutex;
Started ready; // the probe kept ready for the next document, if any
Early early;   // the probe of the document named at the start, until a load takes or drops it

void endProbe(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Starts the probe program with the socket's other end as its standard input and output and,
// when document is not negative, the document at descriptor 3; with wait, it waits (loaded and
// ready) for the document to come through the socket instead.
Started spawnProbe(const QByteArray &program, int document, bool wait)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    Descriptor parentEnd(above3(ends[0])), childEnd(above3(ends[1])),
        documentCopy(document >= 0 ? above3(document) : -1);
    ::close(ends[0]);
    ::close(ends[1]);
    if (parentEnd.get() < 0 || childEnd.get() < 0 || (document >= 0 && documentCopy.get() < 0))
        return {};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, childEnd.get(), 1);
    if (document >= 0)
        posix_spawn_file_actions_adddup2(&actions, documentCopy.get(), 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char waitArgument[] = "--wait";
    char *const argv[] = {const_cast<char *>(program.constData()), wait ? waitArgument : nullptr, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        ZLOG("PDF documents cannot be opened: %s cannot be run (%s)", program.constData(), strerror(spawned));
        return {};
    }
    return Started{pid, parentEnd.release()};
}

// The time limit as a bound on a probe's processor time (it ends the probe with SIGKILL).
rlimit cpuLimit()
{
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(PDFLoadProbe::timeLimit()).count();
    const rlim_t bound = rlim_t(std::max<qint64>(1, seconds));
    return rlimit{bound, bound};
}

// This process runs no other thread.
bool onlyThread()
{
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return false;
    int count = 0;
    while (const dirent *entry = ::readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(tasks);
    return count == 1;
}

// A probe of the document at fd made by forking this process, which must not have started a
// thread yet: the child has the PDF library in place already and answers without a program
// start. It is held to the time limit in CPU time as well, in case no load ever takes its answer.
Started forkProbe(int document)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    const rlimit cpu = cpuLimit();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing outlives the viewer that asked.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::close(ends[0]);
        const QByteArray line = pdfProbeAnswer(document, {}) + '\n';
        ::_exit(::send(ends[1], line.constData(), size_t(line.size()), MSG_NOSIGNAL) == line.size() ? 0 : 1);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return {};
    }
    return Started{pid, ends[0]};
}

// Hands the document (and the password) to a probe kept ready. False when it cannot take it
// (it ended meanwhile).
bool handOver(int socket, int document, const QByteArray &password)
{
    QByteArray data = "D" + password;
    iovec part{data.data(), size_t(data.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &document, sizeof(int));
    ssize_t sent;
    do
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == data.size();
}

} // namespace

QString &PDFLoadProbe::programPath()
{
    static QString path;
    if (path.isEmpty()) {
        // Beside the executable, known also before the application object is made.
        const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        if (!self.isEmpty())
            path = QFileInfo(self).absolutePath() + QStringLiteral("/zembo-pdf-probe");
    }
    return path;
}

std::chrono::milliseconds &PDFLoadProbe::timeLimit()
{
    static std::chrono::milliseconds limit{30000};
    return limit;
}

int PDFLoadProbe::running()
{
    return probesRunning.load();
}

void PDFLoadProbe::prepare()
{
    std::lock_guard lock(readyMutex);
    if (early.probe.pid > 0) {
        // The probe started early is there for the first load, which then starts the next.
        // Its answer waits for that load until the time limit; then the probe is ended and
        // collected, and the next is made ready.
        QCoreApplication *application = QCoreApplication::instance();
        if (!early.dropScheduled && application) {
            early.dropScheduled = true;
            QTimer::singleShot(timeLimit(), application, [pid = early.probe.pid] {
                {
                    std::lock_guard lock(readyMutex);
                    if (early.probe.pid != pid)
                        return;
                    endProbe(pid);
                    ::close(early.probe.socket);
                    early = Early{};
                }
                prepare();
            });
        }
        return;
    }
    const QByteArray program = QFile::encodeName(programPath());
    if (ready.pid > 0 || program.isEmpty() || ::access(program.constData(), X_OK) != 0)
        return;
    ready = spawnProbe(program, -1, true);
}

void PDFLoadProbe::startEarly(const QList<QByteArray> &paths)
{
    for (const QByteArray &path : paths) {
        if (!path.toLower().endsWith(".pdf"))
            continue;
        const Descriptor file(RegularFile::openForReading(path, RegularFile::Links::Follow));
        struct stat st;
        if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
            continue;
        // A copy of this process only while it has no other thread (whose locks the copy
        // would find held for good); otherwise the probe program, with the same time bound.
        Started started;
        if (onlyThread()) {
            started = forkProbe(file.get());
        } else {
            const QByteArray program = QFile::encodeName(programPath());
            if (!program.isEmpty() && ::access(program.constData(), X_OK) == 0)
                started = spawnProbe(program, file.get(), false);
            if (started.pid > 0) {
                ::shutdown(started.socket, SHUT_WR);
                const rlimit cpu = cpuLimit();
                ::prlimit(started.pid, RLIMIT_CPU, &cpu, nullptr);
            }
        }
        if (started.pid <= 0)
            break;
        std::lock_guard lock(readyMutex);
        if (early.probe.pid > 0) {
            endProbe(early.probe.pid);
            ::close(early.probe.socket);
        }
        early = Early{started, st};
        return;
    }
    prepare();
}

PDFLoadProbe::Outcome PDFLoadProbe::probe(int fd, const QByteArray &password,
                                          const std::atomic<bool> *cancelled)
{
    // The probe started early on this very file, unchanged since, answers for it; otherwise the probe kept
    // ready takes the document, and without one (or when it ended meanwhile) one is started for it. Either
    // way the next is made ready, from the main thread (a probe ends with the thread that started it).
    Started started;
    bool takenEarly = false;
    {
        std::lock_guard lock(readyMutex);
        if (early.probe.pid > 0) {
            const Early taken = std::exchange(early, Early{});
            struct stat st;
            takenEarly = password.isEmpty() && ::fstat(fd, &st) == 0 && unchanged(taken.file, st);
            if (takenEarly) {
                started = taken.probe;
            } else {
                endProbe(taken.probe.pid);
                ::close(taken.probe.socket);
            }
        }
        if (!takenEarly)
            started = std::exchange(ready, Started{});
    }
    if (!takenEarly && started.pid > 0 && !handOver(started.socket, fd, password)) {
        endProbe(started.pid);
        ::close(started.socket);
        started = {};
    }
    const bool handedOver = started.pid > 0;
    if (!handedOver) {
        const QByteArray program = QFile::encodeName(programPath());
        if (program.isEmpty() || ::access(program.constData(), X_OK) != 0) {
            ZLOG("PDF documents cannot be opened: %s cannot be run", program.constData());
            return Outcome::Failed;
        }
        started = spawnProbe(program, fd, false);
    }
    // After the document named at the start the next waits a moment: the program is still
    // drawing that document's first page.
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application,
            [application, takenEarly] {
                if (takenEarly)
                    QTimer::singleShot(nextProbeAfterStart, application, [] { prepare(); });
                else
                    prepare();
            },
            Qt::QueuedConnection);
    if (started.pid <= 0)
        return Outcome::Failed;
    const pid_t pid = started.pid;
    Descriptor parentEnd(started.socket);
    ++probesRunning;
    // The password goes through the socket, never on a command line.
    if (!handedOver && !password.isEmpty())
        (void)!::send(parentEnd.get(), password.constData(), size_t(password.size()),
                      MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(parentEnd.get(), SHUT_WR);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeLimit();
    QByteArray answer;
    Outcome outcome = Outcome::Failed;
    bool ended = false;
    while (!ended) {
        if (cancelled && cancelled->load()) {
            outcome = Outcome::Cancelled;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            outcome = Outcome::TimedOut;
            break;
        }
        // Short waits, so that a cancel is seen soon.
        pollfd p{parentEnd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, int(std::min<qint64>(left.count(), 100)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[answerBytes];
        const ssize_t n = ::recv(parentEnd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || answer.size() + n > answerBytes) {
            ended = true;
            if (n > 0)
                answer.clear();
            continue;
        }
        answer.append(buffer, n);
    }
    // Its answer given (or not in time), the probe has nothing more to do.
    endProbe(pid);
    --probesRunning;
    if (!ended)
        return outcome;

    const QByteArray line = answer.trimmed();
    if (line == "locked")
        return Outcome::Locked;
    if (line.startsWith("ready ")) {
        bool number = false;
        const int pages = line.mid(6).toInt(&number);
        if (number && pages >= 0)
            return Outcome::Ready;
    }
    return Outcome::Failed;
}

PDFLoadProbe::Outcome PDFLoadProbe::loadDocument(QPdfDocument &document, const QByteArray &path,
                                                 const QByteArray &password,
                                                 const std::atomic<bool> *cancelled)
{
    QString error;
    const int fd = RegularFile::openForReading(path, RegularFile::Links::Follow, nullptr, &error);
    if (fd < 0) {
        ZLOG("%s cannot be opened: %s", path.constData(), qUtf8Printable(error));
        return Outcome::Failed;
    }
    const Descriptor file(fd);
    Outcome outcome = probe(fd, password, cancelled);
    if (outcome == Outcome::TimedOut)
        ZLOG("%s was not read within %lld seconds: it is not opened", path.constData(),
             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(timeLimit()).count()));
    if (outcome != Outcome::Ready)
        return outcome;
    if (!password.isEmpty())
        document.setPassword(QString::fromUtf8(password));
    // The reader opens the descriptor's name: the very file the probe read.
    const QPdfDocument::Error result = document.load(QStringLiteral("/proc/self/fd/%1").arg(fd));
    if (result == QPdfDocument::Error::None)
        return Outcome::Ready;
    return result == QPdfDocument::Error::IncorrectPassword ? Outcome::Locked : Outcome::Failed;
}

} // namespace zembo
