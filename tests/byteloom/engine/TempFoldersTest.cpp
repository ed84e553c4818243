#include "EngineTestSupport.h"

#include <filesystem>

using namespace byteloom::test;

// The death tests of this program, run as a fresh process in an empty temporary folder,
// leave that folder empty: the folders their dying children made are gone too.
TEST(TempFolders, NoneLeftByDeathTests)
{
    if (!requireTool("env"))
        GTEST_SKIP();
    TempDir tmp;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string out;
    const int status = runProgram({"env", "-u", kScratchRootVariable, "TMPDIR=" + tmp.path(), self,
                                   "--gtest_filter=*DeathTest.*-TempFolders.*"},
                                  &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(tmp.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.size() << " left, first " << left.front();
}
