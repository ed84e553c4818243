#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zembo::test {

// Runs a Python snippet with plistlib imported and the arguments in sys.argv[1:]; answers
// its standard output. A failure fails the calling test.
QByteArray runPlistlib(const QString &code, const QStringList &arguments = {});
// plistlib's reading of a file as canonical JSON-like text (dates, data and UIDs spelt out),
// for comparing trees read by two implementations.
QByteArray plistlibDump(const QString &path);
// Writes a fixture with plistlib: kind is one of "info", "prefs", "archive", "binary".
void writeFixture(const QString &path, const QString &kind);
QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace zembo::test
