#include <tvk/Assert.h>

#include <cstdio>
#include <cstdlib>

namespace tvk {
namespace {

void defaultAssertHandler(const char* expression, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: TolvekPhysics assertion failed: %s\n", file, line, expression);
    std::abort();
}

AssertHandler currentHandler = &defaultAssertHandler;

} // namespace

AssertHandler setAssertHandler(AssertHandler handler)
{
    AssertHandler previous = currentHandler;
    currentHandler = handler != nullptr ? handler : &defaultAssertHandler;
    return previous;
}

void assertFailed(const char* expression, const char* file, int line)
{
    currentHandler(expression, file, line);
}

} // namespace tvk
