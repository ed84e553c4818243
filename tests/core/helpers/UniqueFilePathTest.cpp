/*
 * Checks how a free file name is found by adding or raising a number in brackets. The first two
 * tests cover the naming rule on bare names and on paths without touching the disk; the last one
 * lets uniqueFilePath step past entries that really exist.
 */
#include "core/helpers/UniqueFilePath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zembo;

TEST(UniqueFilePath, NextNames)
{
    // The number is read after the last opening bracket, so "x (1)(2)" gives "x (1) (3)". Text
    // behind the number is lost: "x (3)y" gives "x (4)". Zero and bracketed words do not count as
    // numbers and get a new counter appended, while -2 is raised to -1.
    const struct
    {
        const char *name, *next;
    } cases[] = {
        {"report.pdf", "report (1).pdf"},
        {"report (1).pdf", "report (2).pdf"},
        {"report (9).pdf", "report (10).pdf"},
        {"photo (old).jpg", "photo (old) (1).jpg"},
        {"a(b.txt", "a (1).txt"},
        {"x (0).txt", "x (0) (1).txt"},
        {"x (3)y.txt", "x (4).txt"},
        {"x ( 7).txt", "x (8).txt"},
        {"x (-2).txt", "x (-1).txt"},
        {"x (1)(2).txt", "x (1) (3).txt"},
        {"archive.tar.gz", "archive.tar (1).gz"},
        // Names the plain format would damage.
        {".profile", " (1).profile"},
        {"Makefile", "Makefile (1)"},
        {"Makefile (4)", "Makefile (5)"},
        {"trailing.", "trailing (1)."},
        // Counting never overflows: the largest number is left as part of the name.
        {"x (2147483646).txt", "x (2147483647).txt"},
        {"x (2147483647).txt", "x (2147483647) (1).txt"},
        {"x (99999999999999999999).txt", "x (99999999999999999999) (1).txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UniqueFilePath::nextUniqueName(c.name), c.next);
    }
}

TEST(UniqueFilePath, NextPaths)
{
    // A closing slash is dropped, and a file directly under the root comes back with two slashes.
    const struct
    {
        const char *path, *next;
    } cases[] = {
        {"/home/u/report.pdf", "/home/u/report (1).pdf"},
        {"/home/u/folder/", "/home/u/folder (1)"},
        {"/a.txt", "//a (1).txt"},
        {"relative.txt", "relative (1).txt"},
        {"dir/.bashrc", "dir/ (1).bashrc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(UniqueFilePath::nextUniqueFilePath(c.path), c.next);
    }
}

TEST(UniqueFilePath, SkipsEverythingThatExists)
{
    QTemporaryDir dir;
    const QString base = dir.filePath("notes.txt");
    // A path that is still free comes back unchanged.
    EXPECT_EQ(UniqueFilePath::uniqueFilePath(base), base);
    QFile(base).open(QIODevice::WriteOnly);
    QDir().mkdir(dir.filePath("notes (1).txt"));
    // A dangling link occupies its name too.
    ASSERT_EQ(symlink("/nonexistent/target", QFile::encodeName(dir.filePath("notes (2).txt")).constData()),
              0);
    // The file, the folder and the link take the plain name, (1) and (2), so (3) is the first free
    // one.
    EXPECT_EQ(UniqueFilePath::uniqueFilePath(base), dir.filePath("notes (3).txt"));

    const QString big = dir.filePath("x (2147483647)");
    QFile(big).open(QIODevice::WriteOnly);
    EXPECT_EQ(UniqueFilePath::uniqueFilePath(big), dir.filePath("x (2147483647) (1)"));
}
