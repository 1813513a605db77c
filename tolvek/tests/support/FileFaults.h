#pragma once

// Checking that a loader rejects a file with a message that places the fault.
#include "support/TempDirectory.h"

#include <tvk/tolvek/XCollision.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tvk::test {

/// A file's content and what the loader must say about it.
struct FileFault {
    const char* content;  ///< null: no file at all
    const char* location; ///< what follows the path at the start of the message, e.g. ":3: "
    const char* fault;    ///< a part of the rest of the message
};

inline std::ostream& operator<<(std::ostream& stream, const FileFault& fault)
{
    return stream << (fault.content != nullptr ? fault.content : "(no file)");
}

/// `load(path)` throws XCollision with "<path><location>" followed by text with `fault`,
/// for a file `name` holding `fault.content`.
template <typename Load>
void expectFileFault(const FileFault& fault, const std::string& name, Load load)
{
    TempDirectory directory;
    const std::string path =
        fault.content != nullptr ? directory.write(name, fault.content) : directory.path(name);
    try {
        load(path);
        ADD_FAILURE() << "no exception for: " << fault;
    } catch (const XCollision& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind(path + fault.location, 0), 0u) << message;
        EXPECT_NE(message.find(fault.fault), std::string::npos) << message;
    }
}

} // namespace tvk::test
