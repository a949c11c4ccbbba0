#pragma once
// Character tests for group names. A name is a run of identifier characters:
// ASCII letters and digits, "_", and every character with the Unicode
// Alphabetic property or a general category of Number (Nd, Nl, No). The
// tables come from the Unicode Character Database through
// tools/gen_identifier_table.py; each test is one binary search (ASCII never
// reaches the tables). Tested by tests/unit/lexer_test.cpp.

#include <cstdint>

namespace quarn {

// Whether c has the Unicode Alphabetic property (ASCII letters included).
[[nodiscard]] bool is_alphabetic(std::uint32_t c);

// Whether c may appear in a group name.
[[nodiscard]] bool is_identifier_char(std::uint32_t c);

}  // namespace quarn
