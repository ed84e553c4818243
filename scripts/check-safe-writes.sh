#!/usr/bin/env bash
# Fails when a call that creates, writes, renames, removes, links or changes the owner, mode
# or dates of a file by its path appears in src/ or byteloom/ outside the safe primitives
# (src/platform/foundation/SafeWrite.h): the program may run as root in folders a user can
# write, where only a folder opened once and *at calls beneath it are safe.
#
# Looked for: open/openat(AT_FDCWD)/creat/fopen/std::ofstream for writing or creating, mkdir,
# rename, unlink, remove, rmdir, chmod, chown, lchown, link, symlink, truncate, mkfifo, mknod,
# utime(s)/lutimes, utimensat with AT_FDCWD, std::filesystem changes; QFile::open for writing,
# QFile::rename/remove/copy/link/setPermissions (static and member), QDir::mkdir/mkpath/remove/
# rename/removeRecursively/rmdir, QSaveFile, QTemporaryFile, QTemporaryDir, QImage/QPixmap::save
# to a path, sqlite3_open for writing without SQLITE_OPEN_NOFOLLOW.
# Also what hands paths to others that read or write files: libarchive's disk writer and
# reader and its file-name openers, and every program started (ProcessRunner, QProcess,
# exec, posix_spawn, system, popen): a program run as root reads and writes by the paths it is
# given. Programs started through ProcessIdentity::startDetachedAsMobileUser run with the
# user's ids and are not listed.
# Also paths resolved through links, which code that may run as root for another account must
# not work on (that account may exchange a folder on the way for a link at any moment; such
# code walks the path with UserPathWalk): realpath, canonicalFilePath, canonicalPath,
# SafeFolder::openParentOf/openFollowing, and a folder opened by a path without O_NOFOLLOW
# (reported as "open.folder"); each one allowed says why no other account can change what it
# resolves.
# Prints file:line: call for each one found that the list below does not allow.
#
# Usage: check-safe-writes.sh [--root DIR]   (DIR: a tree holding src/ and byteloom/; the
# allowed list applies to the project's own tree only)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=$here
if [[ ${1:-} == --root ]]; then
  root=$(cd "$2" && pwd)
fi

# The places allowed to stay: "file|call  reason". A call is named as the report names it.
allowed=$(cat <<'EOF'
byteloom/engine/BLFileIO.cpp|open  the hex engine's one path-based call (it depends on nothing of ours): the editor saves only through the overload that opens with O_NOFOLLOW and checks device and inode against the file it noted or made
src/platform/device/DiskImageMounter.cpp|open  the image opened again through /proc/self/fd of the descriptor its path's walk opened (the same file, no path looked up): for writing with the rights of whoever controls the path, and with the mobile user's rights to ask whether the image is that user's to open
src/platform/device/LoopDevice.cpp|open  device nodes in /dev, which only root can change
src/viewers/sqlite/SQLiteConnection.cpp|open  the open hook SQLite makes every file open through: a connection's database, journal, WAL and shared memory are opened beneath the folder its path was walked to once (openat, O_NOFOLLOW), with the user's ids where the user could change that path; other names (SQLite's temporary files, databases the user's own SQL attaches) add O_NOFOLLOW to every open for creating or writing
src/viewers/sqlite/SQLiteConnection.cpp|unlink  the unlink hook SQLite removes files through: a connection's journal and WAL are removed beneath its walked folder (unlinkat); other names are SQLite's own temporary files, made with O_EXCL under random names in the temporary folder, and the journals of databases the user's own SQL attaches
src/viewers/web/DocuViewController.cpp|QTemporaryDir  a private folder (mode 0700, mkdtemp) for the page printed; only the program's account can reach inside
src/viewers/web/DocuViewRequestGuard.cpp|realpath  which files a page from a file may load (its own folder and below): only reads, drawn on the screen of the one who runs the program; as root the viewer runs no page scripts, so a user who changes a folder on the way only changes which readable files root sees, and nothing loaded can be read back or sent
src/viewers/web/DocuViewRequestGuard.cpp|canonicalPath  the guard's own helper over realpath (see there)
src/platform/foundation/ProcessRunner.cpp|*  the door for programs: an argument vector, never a shell; started inside a MobileUserScope (or given an account) the program takes that account's ids before it runs
src/platform/foundation/ProcessIdentityLaunch.cpp|execve  programs started for the mobile user take that user's ids and groups in the child before exec
src/platform/foundation/ProcessIdentityLaunch.cpp|QProcess::startDetached  only when the process does not act for another account: the program runs as the process's own account
src/app/execution/ExecutionController.cpp|ProcessRunner.new  runs the commands it is handed: the extraction program (which walks the archive's and the destination's paths once from "/", works by their descriptors and takes the mobile user's ids wherever that user could change either path) and dpkg on the installer's copy in a folder only root can reach
src/app/execution/PackageInstaller.cpp|ProcessRunner::run  dpkg-deb reads the installer's copy of the package, made by descriptor in a folder only root can reach
src/core/archive/SevenZipTool.cpp|ProcessRunner::run  7z reads the archive by the descriptor its walk opened ("/proc/self/fd/N"), never by its path, and writes only into the extraction's private folder, its working folder given by descriptor; it runs with the ids the walks decided (the mobile user's wherever that user could change the archive's or the destination's path), tests and listings too
src/core/archive/ZipUtilities.cpp|ProcessRunner::run  zip runs in the folder its walk reached, given by descriptor (an archive elsewhere named "/proc/self/fd/N/NAME" of its walked folder); as root for another account it takes that account's ids wherever the account could change the walked paths or a folder zip reads
src/viewers/pdf/PDFLoadProbe.cpp|posix_spawn  the PDF probe gets no path: the document comes as a descriptor already opened and checked, and the probe only reads it
src/platform/device/DiskImageMounter.cpp|ProcessRunner::run  FUSE mounters read a loop device attached from the descriptor the image's walk opened, with the ids that walk decided (nothing is mounted by the image's path), or run as the process's own account; mount points lie below a folder only the process can write
src/platform/foundation/SafeWrite.cpp|openFollowing  openParentOf and makeFolders are built on it (the callers are listed here themselves)
src/platform/foundation/SafeWrite.cpp|open.folder  makeFolders passes through a folder it may search but not list, found as openFollowing found it (its callers are listed here)
src/platform/foundation/UserPathWalk.cpp|open.folder  the walk starts at "/" (or, when it acts for nobody else, at the working folder for a relative path)
src/platform/foundation/PrivateFileWriter.cpp|SafeFolder::open  only as root, where the caller runs inside a MobileUserScope: every folder on the way is looked up with the mobile user's ids, so that user's links lead only where the user may go
src/platform/foundation/PrivateFileWriter.cpp|openFollowing  only when the process does not run as root: its own account's folders, whose links that account itself follows
src/platform/foundation/ProcessIdentity.cpp|open.folder  giveToMobileUser(path) hands over only an entry of a folder owned by the mobile user, reached beneath that folder without following the entry; what the user may swap above it leads only to another folder of the user, or the folder fails the owner check
src/platform/media/MprisService.cpp|openParentOf  the cover folder in the process's own runtime folder (XDG_RUNTIME_DIR, or a 0700 folder of its own), which no other account may change
src/app/browser/MailAttachments.cpp|openFollowing  the copies' parent is opened inside a MobileUserScope: links are followed with the mobile user's ids, reaching only what that user may reach
src/app/AppDelegateURLs.cpp|openParentOf  inside a MobileUserScope (asUser): links are followed with the mobile user's ids and the move is that user's own
src/app/AppDelegateFolders.cpp|canonicalFilePath  the inbox path is only compared and shown; the inbox is made and written inside a MobileUserScope
src/core/types/MimeTypes.cpp|canonicalPath  the program's own installation folder (below the executable's folder, root's)
src/places/ShortcutStore.cpp|canonicalFilePath  only tells whether a shortcut's target is a folder, to show it or not; nothing is opened or changed by the resolved path
src/app/attributes/AttributesViewController.cpp|canonicalFilePath  only asks whether the folder is a mount point, to offer unmounting (the unmount looks the mount table up again)
src/app/browser/FileBrowserViewActions.cpp|realpath  the folder the browser goes to, shown with its links resolved; every operation there walks or checks its own paths
src/core/helpers/URLOperations.cpp|realpath  canonicalFileURL: a location compared and shown (bookmarks, places), never worked on by the resolved path
src/core/local/FileHandlerLocalDelete.cpp|realpath  only compares a folder with the trash folder (both spellings) to keep the trash from being trashed; nothing is changed by the resolved path
src/core/local/LocalFileOperations.cpp|realpath  only tells whether a folder lies inside another (a copy into itself is refused); nothing is changed by the resolved path
src/core/helpers/SafeFileWriter.cpp|realpath  only notes which file a viewer will replace (its path, device and inode); saving walks that path once with UserPathWalk (the user's ids wherever the user could change it) and replaces the file beneath the folder reached only while the name still holds the file noted
src/sharing/ServedTree.cpp|open.folder  the shared folder the web server serves, as root chose it when starting it; everything served is reached beneath that descriptor
byteloom/editor/screen/HexEditorController.cpp|realpath  the file the hex editor opens, resolved inside UserPathWalk::run of the path's one walk (with the mobile user's ids wherever that user could change the path) and refused unless it is the file the walk found; saving checks device and inode against it (see BLFileIO)
EOF
)

ROOT=$root ALLOWED="$allowed" CHECK_STALE=$([[ $root == "$here" ]] && echo 1 || echo 0) \
  perl -e '
use strict;
use warnings;

my $root = $ENV{ROOT};
my %allowed;
for my $line (split /\n/, $ENV{ALLOWED}) {
    next unless $line =~ /^(\S+)\|(\S+)\s+(\S.*)$/;
    $allowed{"$1|$2"} = 0;
}

chdir $root or die "no $root\n";
my @files;
for my $top ("src", "byteloom") {
    next unless -d $top;
    open(my $find, "-|", "find", $top, "-type", "f", "(", "-name", "*.cpp", "-o", "-name", "*.h",
         "-o", "-name", "*.cc", "-o", "-name", "*.hpp", ")") or die;
    push @files, map { chomp; $_ } <$find>;
    close $find;
}
@files = sort @files;

# The text with comments blanked (newlines kept, so line numbers stay) and strings kept.
sub uncomment {
    my ($text) = @_;
    $text =~ s{("(?:\\.|[^"\\\n])*")|(\x27(?:\\.|[^\x27\\\n])*\x27)|(//[^\n]*)|(/\*.*?\*/)}{
        defined $1 ? $1 : defined $2 ? $2 : do { my $c = defined $3 ? $3 : $4; $c =~ s/[^\n]/ /g; $c } }gse;
    return $text;
}

# The arguments of the call whose "(" is at $open, up to the matching ")".
sub arguments {
    my ($text, $open) = @_;
    my $depth = 0;
    for (my $i = $open; $i < length $text; ++$i) {
        my $c = substr($text, $i, 1);
        if ($c eq "\"") {
            my $rest = substr($text, $i);
            $rest =~ /^("(?:\\.|[^"\\])*")/s and $i += length($1) - 1;
            next;
        }
        ++$depth if $c eq "(";
        if ($c eq ")") {
            --$depth;
            return substr($text, $open + 1, $i - $open - 1) if $depth == 0;
        }
    }
    return substr($text, $open + 1);
}

sub splitArguments {
    my ($args) = @_;
    my @parts = ("");
    my $depth = 0;
    for my $c (split //, $args) {
        $depth++ if $c =~ /[(\[{]/;
        $depth-- if $c =~ /[)\]}]/;
        if ($c eq "," && $depth == 0) { push @parts, ""; next; }
        $parts[-1] .= $c;
    }
    s/^\s+|\s+$//g for @parts;
    return grep { length } @parts;
}

my $writeFlags = qr/\b(?:O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND|O_TMPFILE)\b/;
my $qtWrite = qr/\b(?:WriteOnly|ReadWrite|Append|Truncate|NewOnly)\b/;

# What the flags argument of an open means: the expression itself, or what a variable
# of that name was last set to above the call.
sub flagsWrite {
    my ($text, $at, $flags) = @_;
    return 1 if $flags =~ $writeFlags;
    my @names = $flags =~ /\b([a-z_]\w*)\b/g;
    return 0 if !@names && $flags =~ /\bO_/;
    for my $name (@names) {
        my $before = substr($text, 0, $at);
        my @sets = $before =~ /\b\Q$name\E\s*(?:=|\{)(?!=)([^;]*);/g;
        return 1 unless @sets;          # a parameter: cannot tell, so reported
        return 1 if $sets[-1] =~ $writeFlags || $sets[-1] !~ /\bO_/;
    }
    return 0;
}

my @found;
my $c = qr/[A-Za-z_]\w*/;
for my $file (@files) {
    open(my $in, "<", $file) or die "$file: $!";
    local $/;
    my $text = uncomment(scalar <$in>);
    close $in;
    # The same with the strings blanked too, where calls are looked for.
    (my $code = $text) =~ s{"((?:\\.|[^"\\\n])*)"}{"\"" . (" " x length $1) . "\""}ge;
    my $lineOf = sub { my ($pos) = @_; return 1 + (substr($text, 0, $pos) =~ tr/\n//); };
    my $report = sub { my ($pos, $call) = @_; push @found, [$file, $lineOf->($pos), $call]; };

    # Names this file declares or defines as functions of its own: an unqualified call of
    # such a name is its own member, not the system call.
    my %own;
    (my $header = $file) =~ s/\.(cpp|cc)$/.h/;
    my $decls = $text;
    if ($header ne $file && -f $header) { open(my $h, "<", $header); local $/; $decls .= uncomment(scalar <$h>); }
    $own{$1} = 1 while $decls =~ /(?:\b$c\s*[*&]?\s+|::)(\w+)\s*\([^;{]*\)\s*(?:const\s*)?(?:override\s*)?(?:[;{]|=\s*0)/g;

    # Variables of the Qt file classes.
    my (%qfile, %qdir);
    $qfile{$1} = 1 while $code =~ /\bQ(?:Save)?File\s*[*&]?\s*(\w+)\s*[({;=,)]/g;
    $qfile{$1} = 1 while $code =~ /\b(\w+)\s*=\s*(?:new\s+QFile|std::make_(?:unique|shared)<QFile>)/g;
    $qfile{$1} = 1 while $code =~ /(?:unique_ptr|shared_ptr|optional)<QFile>\s*(\w+)/g;
    $qdir{$1} = 1 while $code =~ /\bQDir\s*[*&]?\s*(\w+)\s*[({;=,)]/g;

    # System calls by path.
    my $plain = qr/mkstemp|mkostemp|mkstemps|mkdtemp|tmpfile|mkdir|rename|unlink|remove|rmdir|chmod|chown|lchown|link|symlink|truncate|utimes|utime|lutimes|mkfifo|mknod|creat|open|fopen|fopen64|open64|utimensat|openat|renameat|renameat2/;
    while ($code =~ /(?<![\w.>])(::|std::)?($plain)\s*\(/g) {
        my ($prefix, $name, $pos) = ($1 // "", $2, $-[0]);
        my $paren = $+[0] - 1;
        my $before = substr($code, 0, $pos);
        if ($prefix eq "::") {
            next if $before =~ /[\w>]$/;                         # Class::name( or Tmpl<T>::name(
        } elsif ($prefix eq "") {
            next if $before =~ /(?:[\w>:]|->)\s*$/ && $before !~ /\b(?:return|else|do|case|co_return|throw)\s*$/;
            next if $before =~ /~\s*$/ || $before =~ /\w\s*[*&]\s*$/;   # ~name( and T *name(
        }
        my @args = splitArguments(arguments($text, $paren));
        next if $prefix eq "" && $own{$name};
        next if $prefix eq "" && !@args;                          # a member of ours, no system call
        if ($name =~ /^(?:open|open64)$/) {
            next if @args < 2 || !flagsWrite($text, $pos, $args[1]);
        } elsif ($name eq "openat") {
            next unless @args >= 3 && $args[0] =~ /\bAT_FDCWD\b/ && flagsWrite($text, $pos, $args[2]);
        } elsif ($name =~ /^(?:utimensat|renameat2?)$/) {
            next unless @args && $args[0] =~ /\bAT_FDCWD\b/ || ($name ne "utimensat" && @args > 2 && $args[2] =~ /\bAT_FDCWD\b/);
        } elsif ($name =~ /^fopen/) {
            next if @args >= 2 && $args[1] =~ /^"[^"]*"$/ && $args[1] !~ /[wa+]/;
        }
        $report->($pos, $name);
    }

    # Images saved to a path (saving into a QIODevice passes), and SQLite databases opened
    # for writing without SQLITE_OPEN_NOFOLLOW.
    my %image;
    $image{$1} = 1 while $code =~ /\bQ(?:Image|Pixmap)\s*[*&]?\s*(\w+)\s*[({;=,)]/g;
    while ($code =~ /\b(\w+)\s*(?:\.|->)\s*save\s*\(/g) {
        my ($var, $pos) = ($1, $-[0]);
        my @args = splitArguments(arguments($text, $+[0] - 1));
        $report->($pos, "QImage.save") if $image{$var} && @args && $args[0] !~ /^&/;
    }
    while ($code =~ /\b(sqlite3_open(?:_v2)?)\s*\(/g) {
        my ($call, $pos) = ($1, $-[0]);
        my @args = splitArguments(arguments($text, $+[0] - 1));
        next if $call eq "sqlite3_open_v2" && @args >= 3 &&
                ($args[2] =~ /\bSQLITE_OPEN_NOFOLLOW\b/ || $args[2] =~ /^SQLITE_OPEN_READONLY$/);
        $report->($pos, $call);
    }

    # Paths handed to libarchive, and programs started (they read and write by the paths they
    # are given, with the ids they are started with).
    while ($code =~ /\b(archive_write_disk_new|archive_read_disk_new|archive_read_open_filename(?:_w)?|archive_read_open_filenames|archive_write_open_filename(?:_w)?)\s*\(/g) {
        $report->($-[0], $1);
    }
    # Paths resolved with links followed. The program may run as root for another account,
    # whose path may lead through folders that account can exchange for links at any moment:
    # what such a path reaches says nothing of who may change it (UserPathWalk decides whose
    # ids work on a path and hands back its descriptors).
    while ($code =~ /(?<![\w.>])(::)?realpath\s*\(/g) {
        my $pos = $-[0];
        my $before = substr($code, 0, $pos);
        next if $before =~ /\w\s*[*&]\s*$/;                             # char *realpath(
        $report->($pos, "realpath");
    }
    while ($code =~ /\b(canonicalFilePath|canonicalPath)\s*\(/g) {
        $report->($-[0], $1);
    }
    # SafeFolder::open refuses a link only at the last name of the path; the folders above follow links.
    while ($code =~ /\bSafeFolder::open\s*\(/g) {
        my $pos = $-[0];
        next if substr($code, 0, $pos) =~ /\bSafeFolder\s+$/;                 # its definition
        $report->($pos, "SafeFolder::open");
    }
    while ($code =~ /\b(openParentOf|openFollowing)\s*\(/g) {
        my ($call, $pos) = ($1, $-[0]);
        next if substr($code, 0, $pos) =~ /\bSafeFolder\s+(?:SafeFolder::)?$/;   # its declaration
        $report->($pos, $call);
    }
    # A folder opened by a path whose links are followed ("/", "." and ".." are no links).
    while ($code =~ /(?<![\w.>])(::)?(open|open64|openat)\s*\(/g) {
        my ($prefix, $name, $pos) = ($1 // "", $2, $-[0]);
        my $before = substr($code, 0, $pos);
        next if $prefix eq "::" && $before =~ /[\w>]$/;
        next if $prefix eq "" && ($own{$name} ||
                ($before =~ /(?:[\w>:]|->)\s*$/ && $before !~ /\b(?:return|else|do|case)\s*$/));
        my @args = splitArguments(arguments($text, $+[0] - 1));
        my ($path, $flags) = $name eq "openat" ? @args[1, 2] : @args[0, 1];
        next unless defined $flags && $flags =~ /\bO_DIRECTORY\b/ && $flags !~ /\bO_NOFOLLOW\b/;
        next if $path =~ /^"(?:\/|\.|\.\.)"$/;
        $report->($pos, "open.folder");
    }
    while ($code =~ /\b(ProcessRunner::run|new\s+ProcessRunner|QProcess::startDetached|QProcess::execute|posix_spawnp?|execvp?e?|execl[pe]?|popen|system)\s*\(/g) {
        my ($call, $pos) = ($1, $-[0]);
        if ($call =~ /^(?:system|popen|exec\w*|posix_spawnp?)$/) {
            my $before = substr($code, 0, $pos);
            next if $before =~ /\w\s*::\s*$/ && $before !~ /\bstd\s*::\s*$/;   # Class::system(
            next if $before =~ /(?:[\w>.]|->)\s*$/ && $before !~ /::\s*$/ &&
                    $before !~ /\b(?:return|else|do|case)\s*$/;             # obj.system(, T system(
            next if $before =~ /\w\s*[*&]\s*$/;                              # T &system(
            next unless splitArguments(arguments($text, $+[0] - 1));
        }
        if ($call eq "ProcessRunner::run") {
            # Its definition or declaration: a type right before the name.
            my $before = substr($code, 0, $pos);
            next if $before =~ /([A-Za-z_][\w:<>]*)\s*[*&]?\s+$/ && $1 !~ /^(?:return|else|do|case|co_return|throw)$/;
        }
        $call = "ProcessRunner.new" if $call =~ /^new\b/;
        $report->($pos, $call);
    }
    {
        my %process;
        $process{$1} = 1 while $code =~ /\bQProcess\s*[*&]?\s*(\w+)\s*[({;=,)]/g;
        $process{$1} = 1 while $code =~ /\b(\w+)\s*=\s*new\s+QProcess\b/g;
        while ($code =~ /\b(\w+)\s*(?:\.|->)\s*(start|startDetached|startCommand)\s*\(/g) {
            $report->($-[0], "QProcess.$2") if $process{$1};
        }
    }

    # C++ streams and the file system library.
    while ($code =~ /\bstd::(?:ofstream|fstream|filesystem::(?:remove|remove_all|rename|create_director(?:y|ies)|copy|copy_file|create_(?:hard_|directory_)?symlink|permissions|resize_file|last_write_time))\b/g) {
        my ($pos, $call) = ($-[0], $&);
        $call =~ s/^std:://;
        $report->($pos, $call);
    }

    # Qt: static calls, temporaries and variables of QFile and QDir.
    while ($code =~ /\bQFile::(remove|rename|copy|link|setPermissions|moveToTrash)\s*\(/g) {
        $report->($-[0], "QFile::$1");
    }
    while ($code =~ /\bQ(File|Dir)\s*(\((?:[^()]|\((?:[^()]|\([^()]*\))*\))*\)|\{[^{}]*\})\s*\.\s*(\w+)\s*\(/g) {
        my ($class, $method, $pos) = ($1, $3, $-[0]);
        my $paren = $+[0] - 1;
        if ($class eq "File" && $method =~ /^(?:remove|rename|copy|link|setPermissions|moveToTrash)$/) {
            $report->($pos, "QFile.$method");
        } elsif ($class eq "File" && $method eq "open" && arguments($text, $paren) =~ $qtWrite) {
            $report->($pos, "QFile.open");
        } elsif ($class eq "Dir" && $method =~ /^(?:mkdir|mkpath|remove|rename|removeRecursively|rmdir)$/) {
            $report->($pos, "QDir.$method");
        }
    }
    while ($code =~ /\b(\w+)\s*(?:\.|->)\s*(remove|rename|copy|link|setPermissions|moveToTrash|open|mkdir|mkpath|removeRecursively|rmdir)\s*\(/g) {
        my ($var, $method, $pos) = ($1, $2, $-[0]);
        my $paren = $+[0] - 1;
        if ($qfile{$var} && $method =~ /^(?:remove|rename|copy|link|setPermissions|moveToTrash)$/) {
            $report->($pos, "QFile.$method");
        } elsif ($qfile{$var} && $method eq "open") {
            my @args = splitArguments(arguments($text, $paren));
            # open(fd, mode) and open(FILE *, mode) write into what the caller opened.
            $report->($pos, "QFile.open") if @args == 1 && $args[0] =~ $qtWrite;
        } elsif ($qdir{$var} && $method =~ /^(?:mkdir|mkpath|remove|rename|removeRecursively|rmdir)$/) {
            $report->($pos, "QDir.$method");
        }
    }
    while ($code =~ /(?:\bQDir::\w+\(\)|\.(?:dir|absoluteDir)\(\))\s*\.\s*(mkdir|mkpath|remove|rename|removeRecursively|rmdir)\s*\(/g) {
        $report->($-[0], "QDir.$1");
    }
    while ($code =~ /^(.*)\b(QSaveFile|QTemporaryFile|QTemporaryDir)\b/gm) {
        my ($head, $class) = ($1, $2);
        $report->($-[2], $class) unless $head =~ /^\s*#\s*include/;
    }
}

my $failed = 0;
my %seen;
for my $f (@found) {
    my ($file, $line, $call) = @$f;
    next if $seen{"$file:$line:$call"}++;
    my $used;
    for my $key ("$file|$call", "$file|*") {
        if (exists $allowed{$key}) { $allowed{$key}++; $used = 1; last; }
    }
    next if $used;
    if ($call =~ /^(?:realpath|canonical|openParentOf|openFollowing|SafeFolder::open|open\.folder)/) {
        print "$file:$line: $call: a path resolved through links in code that may run as root for another account: walk it with UserPathWalk, or say in the list why no other account can change what it resolves\n";
    } elsif ($call =~ /^(?:archive_|ProcessRunner|QProcess|posix_spawn|exec|popen|system)/) {
        print "$file:$line: $call: paths handed to a program or to libarchive, which read and write by them with the rights of this process\n";
    } else {
        print "$file:$line: $call: a path-based write outside src/platform/foundation/SafeWrite.h\n";
    }
    $failed = 1;
}
if ($ENV{CHECK_STALE}) {
    for my $key (sort grep { !$allowed{$_} } keys %allowed) {
        print "check-safe-writes.sh: allowed \"$key\" matches nothing any more: remove it from the list\n";
        $failed = 1;
    }
}
exit $failed;
'
