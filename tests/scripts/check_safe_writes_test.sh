#!/usr/bin/env bash
# The safe-write check finds each kind of path-based write (static and member Qt calls,
# "::" and "std::" calls, flags set apart from the call, calls over several lines) and
# names it file:line, and so each kind of path resolved through links, while reads,
# descriptor-based calls, declarations, members of other classes, comments and strings pass. (The project's own tree is the test "safe-writes".)
set -u
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src" "$tree/byteloom/engine"

# Each case: the call reported ("-" for none; "call@3": on the code's line 3 of the file),
# then the code (its first line is the file's line 2).
n=0
expected=""
add() {
  n=$((n + 1))
  printf '// case %d\n%b\n' "$n" "$2" > "$tree/src/case$n.cpp"
  local call=${1%@*} line=2
  [[ $1 == *@* ]] && line=${1#*@}
  [[ $1 == - ]] || expected+="src/case$n.cpp:$line: $call"$'\n'
}
add rename 'void f() { ::rename(a, b); }'
add rename 'void f() { std::rename(a, b); }'
add unlink 'if (unlink(p.constData()) != 0) {}'
add symlink 'bool f() { return ::symlink(t, l) == 0; }'
add chmod '(void)::chmod(p, 0644);'
add lchown 'lchown(p, 0, 0);'
add truncate '::truncate(p, 0);'
add mkdir 'x = ::mkdir(p, 0700) == 0 && ok;'
add rmdir 'ok = ok && ::rmdir(p) == 0;'
add link 'if (::link(a, b) != 0) return;'
add mkstemp 'int fd = mkstemp(name.data());'
add open 'int fd = ::open(p, O_WRONLY | O_CREAT, 0644);'
add open 'int fd = ::open(p,\n    O_RDWR | O_CLOEXEC);'
add open@3 'const int flags = O_RDONLY | (x ? O_TRUNC : 0);\nint fd = ::open(p, flags);'
add open@3 'int g(int flags) {\nreturn ::open(p, flags); }'
add fopen 'FILE *f = std::fopen(p, "w");'
add utimensat '::utimensat(AT_FDCWD, p, times, 0);'
add openat 'int fd = ::openat(AT_FDCWD, p, O_WRONLY | O_CREAT, 0600);'
add filesystem::remove_all 'std::filesystem::remove_all(p);'
add ofstream 'std::ofstream out(p);'
add QFile::remove 'QFile::remove(path);'
add QFile::rename 'if (!QFile::rename(a, b)) return;'
add QFile::setPermissions 'QFile::setPermissions(p, QFile::ReadOwner);'
add QFile::copy 'QFile::copy(a, b);'
add QFile.remove 'QFile(path).remove();'
add QFile.open@3 'QFile file(path);\nfile.open(QIODevice::WriteOnly | QIODevice::Truncate);'
add QFile.open@3 'auto file = std::make_unique<QFile>(p);\nif (!file->open(QIODevice::ReadWrite)) {}'
add QFile.rename@3 'QFile file(path);\nfile.rename(other);'
add QDir.mkpath 'QDir().mkpath(p);'
add QFile.open@3 'void save(QFile &file) {\nfile.open(QIODevice::WriteOnly); }'
add QDir.mkpath 'QFileInfo(p).dir().mkpath(QStringLiteral("x"));'
add QDir.removeRecursively@3 'QDir folder(p);\nfolder.removeRecursively();'
add QDir.rmdir 'QDir(base).rmdir(name);'
add QSaveFile 'QSaveFile out(p);'
add QTemporaryFile 'auto t = std::make_unique<QTemporaryFile>();'
add QTemporaryDir 'QTemporaryDir dir;'
add QImage.save@3 'bool f(const QImage &image) {\nreturn image.save(path, "PNG"); }'
add sqlite3_open_v2@3 'sqlite3 *db;\nsqlite3_open_v2(name, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);'
# Paths handed to libarchive's disk writer or to a program, which read and write by them.
add archive_write_disk_new 'archive *writer = archive_write_disk_new();'
add archive_read_open_filename 'archive_read_open_filename(a, path, 10240);'
add ProcessRunner::run 'const ProcessRunner::Result r = ProcessRunner::run(options, cancel);'
add ProcessRunner.new 'm_runner = new ProcessRunner(m_command, this);'
add QProcess::startDetached 'QProcess::startDetached(program, arguments);'
add QProcess.start@3 'QProcess process;\nprocess.start(QIODevice::ReadOnly);'
add execve '::execve(path, argv, envp);'
add system 'std::system(command);'
add popen 'FILE *p = popen(command, "r");'
# Paths resolved through links.
add realpath 'if (!::realpath(p, resolved)) return;'
add canonicalFilePath 'const QString c = QFileInfo(p).canonicalFilePath();'
add canonicalPath 'return QDir(p).canonicalPath();'
add openParentOf 'const SafeFolder f = SafeFolder::openParentOf(p, &name);'
add openFollowing 'SafeFolder f = SafeFolder::openFollowing(p);'
add SafeFolder::open 'const SafeFolder f = SafeFolder::open(p);'
add open.folder 'int fd = ::open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC);'
add open.folder 'int fd = ::openat(dirFd, "a/b", O_PATH | O_DIRECTORY);'
add - 'int fd = ::open(p, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);'
add - 'int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);'
add - 'int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY);'
add - 'static SafeFolder openFollowing(const QByteArray &path);'
add - 'SafeFolder SafeFolder::openParentOf(const QByteArray &path, QByteArray *name) {}'
add - 'char *realpath(const char *path, char *resolved);'
# Not path-based writes.
add - 'QImage image;\nimage.save(&buffer, "PNG");'
add - 'sqlite3_open_v2(name, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);'
add - 'sqlite3_open_v2(name, &db, SQLITE_OPEN_READONLY, nullptr);'
add - 'int fd = ::open(p, O_RDONLY | O_CLOEXEC | O_NONBLOCK);'
add - 'const int flags = O_RDONLY | O_NOFOLLOW;\nint fd = ::open(p, flags);'
add - 'FILE *f = std::fopen("/proc/self/mounts", "re");'
add - 'int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL, 0600);'
add - '::renameat(dirFd, a, dirFd, b);'
add - 'bool remove(const Key &key);'
add - 'void Store::remove(int index) {}'
add - 'BLCodable *link(const Value &reference);'
add - 'items.remove(3); list->rename(a); account.unlink();'
add - 'remove();'
add - '// ::unlink(p); QFile::remove(p);\n/* ::rename(a, b); */'
add - 'const char *s = "::unlink(p) and QFile::remove(p)";'
add - 'QBuffer buffer(&bytes);\nbuffer.open(QIODevice::WriteOnly);'
add - 'QFile file;\nfile.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);'
add - '#include <QTemporaryDir>\n#include <QSaveFile>'
add - 'QDataStream out(&payload, QIODevice::WriteOnly);'
add - 'auto *random = QRandomGenerator::system();'
add - 'static GestureClock &system();'
add - 'ProcessRunner::Result ProcessRunner::run(const Options &options) {}'
add - 'archive_read_open_fd(a, fd, 10240);'
add - 'ProcessIdentity::startDetachedAsMobileUser(program, arguments);'

output=$("$check" --root "$tree")
status=$?
got=$(printf '%s\n' "$output" | sed -n 's/^\(src\/case[0-9]*\.cpp:[0-9]*: [^:]*\(::[A-Za-z_]*\)*\):.*/\1/p' | sort)
want=$(printf '%s' "$expected" | sort)
if [[ "$got" != "$want" ]]; then
  echo "reported:"; printf '%s\n' "$output"
  echo "differences (< expected, > reported):"; diff <(printf '%s\n' "$want") <(printf '%s\n' "$got")
  exit 1
fi
[[ $status -ne 0 ]] || { echo "the check passed a tree holding path-based writes"; exit 1; }

# A tree without any passes.
rm -f "$tree"/src/case*.cpp
add - 'int fd = ::open(p, O_RDONLY);'
"$check" --root "$tree" || { echo "the check failed a clean tree"; exit 1; }
exit 0
