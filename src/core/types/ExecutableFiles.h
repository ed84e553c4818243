#pragma once

#include <QByteArray>
#include <QString>

namespace zembo {

// Whether a file is a program: an execute bit for anyone, or a content type that is (or
// inherits) an executable, a shared library, a shell script, a desktop entry or a DOS
// program. Links are followed; a missing file is no program.
class ExecutableFiles
{
public:
    static bool isProgram(const QString &path);
    // The same for a path given as the bytes the system sees (a name need not be UTF-8).
    static bool isProgram(const QByteArray &path);
};

} // namespace zembo
