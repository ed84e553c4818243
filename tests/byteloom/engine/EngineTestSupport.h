#pragma once

#include "BLBTreeByteArray.h"
#include "BLFileByteSlice.h"
#include "BLFileReference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace byteloom::test {

// The environment variable naming the folder that holds every temporary file of a test
// process and of its death-test children; the process that made it removes it at exit.
inline constexpr const char *kScratchRootVariable = "BYTELOOM_TEST_SCRATCH";

// A temporary folder removed with everything in it when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void writeFile(const std::string &path, const std::vector<std::uint8_t> &bytes);
std::vector<std::uint8_t> readFile(const std::string &path);
std::vector<std::uint8_t> randomBytes(std::size_t n, std::mt19937_64 &rng);

// All bytes of an array.
std::vector<std::uint8_t> contents(const BLByteArray &array);

// An array holding one file slice over the whole file.
std::shared_ptr<BLBTreeByteArray> arrayOverFile(const BLRef<BLFileReference> &file);

// An array of one shared-memory slice holding the bytes.
std::shared_ptr<BLBTreeByteArray> arrayWithBytes(const std::vector<std::uint8_t> &bytes);
// A shared-memory slice holding a copy of the bytes.
BLByteSliceRef memorySlice(const std::vector<std::uint8_t> &bytes);

// Runs the tree's consistency checks (they abort on a violation).
void checkTree(const BLBTreeByteArray &array);

// Pages of the file held in the system's cache.
std::size_t residentPages(const std::string &path, std::size_t size);
// Writes the file out and reads it through a plain descriptor, so that all of its pages are
// in the cache and clean (droppable).
void warmCache(const std::string &path, std::size_t size);
// False on a file system whose pages never leave memory (tmpfs).
bool pagesCanLeaveTheCache(const std::string &folder);

// Runs a program with arguments (no shell); its exit status, standard output in *out.
int runProgram(const std::vector<std::string> &arguments, std::string *out = nullptr);

// True when a tool is on PATH; when it is missing the test fails in CI (CI=true) and is
// skipped elsewhere, so use as: if (!requireTool("cmp")) GTEST_SKIP();
bool requireTool(const std::string &name);
// True when a tool is on PATH; no test outcome either way.
bool requireToolQuiet(const std::string &name);

} // namespace byteloom::test
