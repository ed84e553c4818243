/*
 * Diverts a printer's output file into a private folder while the process runs as root, and copies
 * the finished pages to the chosen name afterwards. The constructor swaps the file name, painting
 * comes next, place() must follow once the painter has ended, and the destructor restores the name
 * and clears up. An empty m_chosen means nothing was diverted and turns the later steps into
 * no-ops.
 */
#include "viewers/image/PrintFileOutput.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/SafeWrite.h"
#include "platform/foundation/UserPathWalk.h"

#include <QDir>
#include <QFile>
#include <QPrinter>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zembo {

namespace {

constexpr char kPrivateName[] = "pages.pdf";

} // namespace

PrintFileOutput::PrintFileOutput(QPrinter &printer) : m_printer(printer)
{
    if (printer.outputFileName().isEmpty() || !ProcessIdentity::current().runsAsRoot())
        return;
    // Set before a folder is tried, so a failed attempt leaves m_chosen filled beside an invalid
    // folder: the state in which isReady() and place() return false.
    m_chosen = printer.outputFileName();
    // The temporary folder, or /tmp when that one is not safe.
    for (const QString &parent : {QDir::tempPath(), QStringLiteral("/tmp")}) {
        m_folder = OwnedFolder::makeUnique(QFile::encodeName(parent), "zembo-print-");
        if (m_folder.isValid())
            break;
    }
    if (m_folder.isValid())
        printer.setOutputFileName(QFile::decodeName(m_folder.path() + '/' + kPrivateName));
}

bool PrintFileOutput::isReady() const
{
    return m_chosen.isEmpty() || m_folder.isValid();
}

PrintFileOutput::~PrintFileOutput()
{
    if (m_chosen.isEmpty())
        return;
    if (m_folder.isValid()) {
        m_printer.setOutputFileName(m_chosen);
        m_folder.folder().removeFile(kPrivateName);
        m_folder.removeFromParent();
    }
}

bool PrintFileOutput::place()
{
    if (m_chosen.isEmpty())
        return true;
    if (!m_folder.isValid())
        return false;
    QByteArray pages;
    {
        const UniqueFd in(m_folder.folder().openFile(kPrivateName, O_RDONLY));
        if (!in.isValid())
            return false;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            // A read interrupted by a signal is tried again; other failures return before the
            // chosen file is touched.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            pages.append(buffer, n);
        }
    }
    const UserPathWalk walk = UserPathWalk::walk(QFile::encodeName(m_chosen));
    if (!walk.isValid()) {
        ZLOG("cannot print into %s: %s", qUtf8Printable(m_chosen), std::strerror(walk.error()));
        return false;
    }
    // A new file renamed over the name beneath the folder walked: a link there is replaced,
    // never written through.
    if (!walk.run([&] { return walk.folder().replaceFile(walk.name(), pages, 0666); })) {
        ZLOG("cannot print into %s: %s", qUtf8Printable(m_chosen), std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace zembo
