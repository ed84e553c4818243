// zembo-pdf-probe 3<DOCUMENT <PASSWORD
//
// Loads the PDF document open at descriptor 3 (with the password read from standard input,
// when there is one) and writes one line to standard output: "ready PAGES", "locked" (it
// wants another password) or "failed". The viewer runs it before it loads a document itself
// and kills it when it takes too long: a load cannot be stopped inside the process that
// began it.

#include <QCoreApplication>
#include <QPdfDocument>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <sys/stat.h>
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

QByteArray answer(const QByteArray &password)
{
    struct stat st;
    if (::fstat(documentDescriptor, &st) != 0 || !S_ISREG(st.st_mode))
        return "failed";
    QPdfDocument document;
    if (!password.isEmpty())
        document.setPassword(QString::fromUtf8(password));
    switch (document.load(QStringLiteral("/proc/self/fd/%1").arg(documentDescriptor))) {
    case QPdfDocument::Error::None:
        return "ready " + QByteArray::number(document.pageCount());
    case QPdfDocument::Error::IncorrectPassword:
        return "locked";
    default:
        return "failed";
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Nothing outlives the viewer that asked.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication application(argc, argv);
    const QByteArray line = answer(readPassword()) + '\n';
    return ::write(STDOUT_FILENO, line.constData(), size_t(line.size())) == line.size() ? 0 : 1;
}
