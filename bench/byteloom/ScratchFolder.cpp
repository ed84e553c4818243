/*
 * Makes a uniquely named folder under the system's temporary path and deletes it on destruction;
 * an empty path records that creation failed.
 */
#include "ScratchFolder.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

namespace byteloom::bench {

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "byteloom-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()))
        m_path = pattern;
    else
        std::perror("mkdtemp");
}

ScratchFolder::~ScratchFolder()
{
    if (m_path.empty())
        return;
    // With an error code, a failed removal doesn't throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

} // namespace byteloom::bench
