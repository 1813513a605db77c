#include <tvk/Assert.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tvk {
namespace {

void defaultAssertHandler(const char* expression, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: TolvekPhysics assertion failed: %s\n", file, line, expression);
    std::abort();
}

// Atomic: a handler may be installed while other threads run worlds that check assertions.
std::atomic<AssertHandler> currentHandler{&defaultAssertHandler};

} // namespace

AssertHandler setAssertHandler(AssertHandler handler)
{
    return currentHandler.exchange(handler != nullptr ? handler : &defaultAssertHandler);
}

void assertFailed(const char* expression, const char* file, int line)
{
    currentHandler.load()(expression, file, line);
}

} // namespace tvk
