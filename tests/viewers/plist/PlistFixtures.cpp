/*
 * Makes and reads property lists with Python's plistlib, so that tests can check the C++ code
 * against a separate implementation. The fixture writer and the dump both hand a script to
 * runPlistlib, which runs it in a child process and passes paths as arguments, so they need no
 * quoting inside the script. The remaining helpers move raw bytes to and from disk, and failures
 * to open a file show up as test failures.
 */
#include "PlistFixtures.h"

#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace zembo::test {

QByteArray runPlistlib(const QString &code, const QStringList &arguments)
{
    QByteArray out, err;
    const int rc =
        runTool(QStringLiteral("python3"),
                QStringList{QStringLiteral("-c"), QStringLiteral("import plistlib, sys, datetime\n") + code} +
                    arguments,
                &out, {}, &err);
    // EXPECT rather than ASSERT, because ASSERT works only in functions returning void; the output
    // is returned even after a failure.
    EXPECT_EQ(rc, 0) << err.toStdString();
    return out;
}

QByteArray plistlibDump(const QString &path)
{
    // Dates, data and UIDs have no JSON form, so they become tagged strings: True gives
    // "bool:True" and 1.5 gives "real:1.5". Sorted keys make the text independent of the
    // dictionary order in the file.
    return runPlistlib(QStringLiteral(R"(
def canon(v):
    if isinstance(v, dict): return {k: canon(x) for k, x in v.items()}
    if isinstance(v, list): return [canon(x) for x in v]
    if isinstance(v, bytes): return 'data:' + v.hex()
    if isinstance(v, datetime.datetime): return 'date:' + v.isoformat()
    if isinstance(v, plistlib.UID): return 'uid:%d' % v.data
    if isinstance(v, bool): return 'bool:%s' % v
    if isinstance(v, float): return 'real:%r' % v
    return v
import json
with open(sys.argv[1], 'rb') as f:
    print(json.dumps(canon(plistlib.load(f)), sort_keys=True))
)"),
                       {path});
}

void writeFixture(const QString &path, const QString &kind)
{
    // sort_keys=False keeps the keys in the order written here, such as 'b' before 'a' in the
    // binary fixture.
    runPlistlib(QStringLiteral(R"(
kind, path = sys.argv[1], sys.argv[2]
if kind == 'info':
    v = {'CFBundleIdentifier': 'eu.example.app', 'CFBundleVersion': '1.0', 'LSRequiresIPhoneOS': True,
         'UIDeviceFamily': [1, 2], 'Ratio': 0.5,
         'CFBundleURLTypes': [{'CFBundleURLName': 'eu.example.url', 'CFBundleURLSchemes': ['ex']}, {'Other': 'x'}],
         'CFBundleDocumentTypes': [{'CFBundleTypeName': 'Text', 'LSItemContentTypes': ['public.text']}],
         'Blob': b'\x00\x01\x02\x03\x04\x05', 'Created': datetime.datetime(2020, 5, 17, 10, 30, 0),
         'notes': 'line one\n  indented\n\ttabbed <&>'}
    fmt = plistlib.FMT_XML
elif kind == 'binary':
    v = {'b': False, 'a': [1, 'two', 3.25], 'k': {'x': b'\xff'}}
    fmt = plistlib.FMT_BINARY
elif kind == 'archive':
    v = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': plistlib.UID(1)},
         '$objects': ['$null', {'name': plistlib.UID(2)}, 'value']}
    fmt = plistlib.FMT_BINARY
with open(path, 'wb') as f:
    plistlib.dump(v, f, fmt=fmt, sort_keys=False)
)"),
                {kind, path});
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // ASSERT leaves only this function, not the calling test. The destructor closes the file, so
    // the bytes are written out by the time the caller goes on.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace zembo::test
