#pragma once

#include "support/Median.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace byteloom::bench {

// True for the small CTest run (ZEMBO_BENCH_SMOKE=1).
bool smokeRun();

double secondsSince(std::chrono::steady_clock::time_point start);

// Resident memory of this process in KiB, and its peak.
long residentKiB();
long peakResidentKiB();
// Starts the peak resident size afresh from the current resident size (Linux 4.0 and
// later); false when the kernel does not allow it.
bool resetPeakResident();

// Runs a program (no shell) with standard output sent to outputPath; returns the wall time
// in seconds, or a negative value when it could not run or failed.
double timeProgram(const std::vector<std::string> &arguments, const std::string &outputPath = "/dev/null");

// Creates a file of the given size: sparse (a hole) or filled with pseudo-random bytes,
// each masked with mask. False (with a message) when it cannot.
bool makeFile(const std::string &path, std::uint64_t size, bool sparse, std::uint8_t mask = 0xFF);

using ::bench::median;

// "name: ours X unit, reference Y unit, ratio Z" on one line.
void printRow(const std::string &what, double ours, const std::string &referenceName, double reference,
              const std::string &unit);

} // namespace byteloom::bench
