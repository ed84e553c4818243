// zembo-pdf-probe 3<DOCUMENT <PASSWORD
// zembo-pdf-probe --wait <>SOCKET
//
// Loads the PDF document open at descriptor 3 (with the password read from standard input,
// when there is one) and writes one line to standard output: "ready PAGES", "locked" (it
// wants another password) or "failed". The viewer runs it before it loads a document itself
// and kills it when it takes too long: a load cannot be stopped inside the process that
// began it. With --wait, standard input is a socket that brings the document's descriptor
// (with one byte, then the password up to its end) when the viewer has one: the viewer keeps
// one probe ready that way. It ends when the socket does.

#include "viewers/pdf/PDFProbeAnswer.h"

#include <QCoreApplication>
#include <QPdfDocument>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int documentDescriptor = 3;
// A password longer than this is no password anyone typed.
constexpr size_t passwordBytes = 64 * 1024;

QByteArray readPassword()
{
    QByteArray password;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0 || password.size() + size_t(n) > passwordBytes)
            break;
        password.append(buffer, n);
    }
    return password;
}

// Waits for the document's descriptor on standard input and puts it at documentDescriptor;
// the first byte that comes with it is not the password's.
bool receiveDocument()
{
    char marker = 0;
    iovec part{&marker, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(STDIN_FILENO, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    const cmsghdr *rights = n == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (!rights || rights->cmsg_level != SOL_SOCKET || rights->cmsg_type != SCM_RIGHTS ||
        rights->cmsg_len != CMSG_LEN(sizeof(int)))
        return false;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(rights), sizeof(int));
    if (fd == documentDescriptor)
        return true;
    const bool placed = ::dup2(fd, documentDescriptor) == documentDescriptor;
    ::close(fd);
    return placed;
}

} // namespace

int main(int argc, char **argv)
{
    // Nothing outlives the viewer that asked.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication application(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--wait") == 0) {
        // The PDF library started before the document comes.
        QPdfDocument warm;
        if (!receiveDocument())
            return 1;
    }
    const QByteArray line = zembo::pdfProbeAnswer(documentDescriptor, readPassword()) + '\n';
    return ::write(STDOUT_FILENO, line.constData(), size_t(line.size())) == line.size() ? 0 : 1;
}
