#pragma once

namespace zembo::test {

// How long a wait for work goes on before it counts as hung: a guard, never a bound on the
// work. A loaded two-core machine may take minutes where a quiet one takes milliseconds, so
// waits for transfers, extractions, listings, fixtures and servers use it (or nothing
// shorter); the test program's own time limit is the last resort.
inline constexpr int kGuardMs = 10 * 60 * 1000;

} // namespace zembo::test
