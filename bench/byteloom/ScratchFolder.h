#pragma once

#include <string>

namespace byteloom::bench {

// A temporary folder for a benchmark's files, removed with everything in it when the object
// goes: benchmarks make one at the top of main and return (never exit) on failure.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    bool isValid() const { return !m_path.empty(); }
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace byteloom::bench
