#pragma once

#include <QString>

namespace zembo {

// Whether a file is a program: an execute bit for anyone, or a content type that is (or
// inherits) an executable, a shared library, a shell script, a desktop entry or a DOS
// program. Links are followed; a missing file is no program.
class ExecutableFiles
{
public:
    static bool isProgram(const QString &path);
};

} // namespace zembo
