#pragma once

#include <tvk/Export.h>

namespace tvk {

/// Called when a TVK_ASSERT fails. The default handler prints the expression and its
/// place on the standard error stream and aborts.
using AssertHandler = void (*)(const char* expression, const char* file, int line);

/// Installs `handler` (null restores the default) and returns the previous one. May be
/// called while other threads use worlds; a handler may be called from several threads at
/// once.
TVK_API AssertHandler setAssertHandler(AssertHandler handler);

/// Reports a failed assertion to the installed handler.
TVK_API void assertFailed(const char* expression, const char* file, int line);

} // namespace tvk

/// Checks a precondition of the library (an index in range, say). On in debug builds,
/// compiled out when NDEBUG is defined.
#ifndef NDEBUG
#  define TVK_ASSERT(condition) \
      ((condition) ? static_cast<void>(0) : ::tvk::assertFailed(#condition, __FILE__, __LINE__))
#else
#  define TVK_ASSERT(condition) static_cast<void>(0)
#endif
