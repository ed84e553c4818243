#pragma once

#include <type_traits>
#include <typeinfo>

// Contract stops of the byte-array engine. A broken caller contract or internal invariant
// prints what failed and aborts the process; these checks stay active in every build.

namespace byteloom {

[[noreturn]] void BLAssertionFailed(const char *function, const char *file, int line, const char *expression);
[[noreturn]] void BLRequireNotNullFailed(const char *parameter, const char *file, int line);
[[noreturn]] void BLExpectClassFailed(const char *expression, const char *description, const char *file,
                                      int line);

// True when the expensive cross-checks of the engine (quadratic plan checks) always run.
// Debug builds and tests turn them on; otherwise they only run on small inputs.
bool BLExpensiveChecksEnabled();
void BLSetExpensiveChecksEnabled(bool enabled);

} // namespace byteloom

#define BL_ASSERT(expr)                                                                                      \
    ((expr) ? static_cast<void>(0) : ::byteloom::BLAssertionFailed(__func__, __FILE__, __LINE__, #expr))

namespace byteloom {
// True for a null raw pointer or an empty owning pointer.
template <class T> bool BLIsNull(const T &p)
{
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
        return p == nullptr;
    else
        return !p;
}
} // namespace byteloom

#define REQUIRE_NOT_NULL(param)                                                                              \
    (!::byteloom::BLIsNull(param) ? static_cast<void>(0)                                                     \
                                  : ::byteloom::BLRequireNotNullFailed(#param, __FILE__, __LINE__))

// Checks that a pointer to a polymorphic object is of the given class (or a subclass).
#define EXPECT_CLASS(expr, Class)                                                                            \
    (dynamic_cast<const Class *>(expr) != nullptr                                                            \
         ? static_cast<void>(0)                                                                              \
         : ::byteloom::BLExpectClassFailed(#expr, (expr) ? typeid(*(expr)).name() : "(nil)", __FILE__,       \
                                           __LINE__))
