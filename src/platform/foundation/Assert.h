#pragma once

// Internal invariants: a failed check stops the program naming the file, line and expression.
namespace zembo {
[[noreturn]] void assertionFailed(const char *expression, const char *file, int line);
}

#define ZASSERT(expr) ((expr) ? static_cast<void>(0) : ::zembo::assertionFailed(#expr, __FILE__, __LINE__))
