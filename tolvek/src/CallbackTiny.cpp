#include <tvk/tolvek/CallbackTiny.h>

namespace tvk {

// Out of line, so that the class's type information and virtual table live in the library.
CallbackTiny::~CallbackTiny() = default;

} // namespace tvk
