/*
 * An exception that carries a message, which what() returns and print writes to a stream with a
 * prefix.
 */
#include <tvk/tolvek/XCollision.h>

#include <utility>

namespace tvk {

XCollision::XCollision(std::string message) : message_(std::move(message)) {}

const char* XCollision::what() const noexcept
{
    return message_.c_str();
}

void XCollision::print(FILE* stream) const
{
    std::fprintf(stream, "XCollision: %s\n", message_.c_str());
}

} // namespace tvk
