// Builds the message of an internal fault: what broke, and where.

#include "error/fault.h"

namespace quarn {

InternalFault::InternalFault(std::string_view what, std::source_location where)
    : message_("internal fault: " + std::string(what) + " (" + where.file_name() + ":" +
               std::to_string(where.line()) + ")") {}

void fault(std::string_view what, std::source_location where) { throw InternalFault(what, where); }

}  // namespace quarn
