#pragma once

#include <tvk/tolvek/Export.h>

#include <cstdio>
#include <exception>
#include <string>

namespace tvk {

/// The exception the collision library throws where it cannot go on: an unsupported
/// pipeline configuration, a geometry without a sphere tree made collidable, a file that
/// a loader cannot read or parse. The message says what was wrong.
class TOLVEK_API XCollision : public std::exception {
public:
    explicit XCollision(std::string message);

    const char* what() const noexcept override;

    /// Writes "XCollision: <message>" and a line break to `stream`.
    void print(FILE* stream) const;

private:
    std::string message_;
};

} // namespace tvk
