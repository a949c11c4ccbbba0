#pragma once
// Prefilter: where a match may begin, found without running an automaton.
// Its one property: it never skips a real match start. Filters, all taken
// from the automaton's facts (NfaInfo):
//   - the set of literals every match begins with: the literal searcher
//     (engine/literal/searcher.h) jumps to the next occurrence of any;
//   - without it, a literal prefix every match begins with: memmem jumps to
//     its next occurrence (used from two bytes on; one byte is the
//     first-byte set's job);
//   - a set of bytes a non-empty match can begin with, taken with every
//     assertion assumed to hold (a superset): positions with other bytes are
//     passed over. The bounds engines skip with it themselves while nothing
//     is alive; the exact attempts skip with it between attempts.
// Tested by tests/unit/engines_test.cpp (every case with and without it).

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/literal/searcher.h"

namespace quarn {

struct Prefilter {
    std::shared_ptr<const LiteralSearcher> literals;
    std::string prefix;
    std::optional<std::array<bool, 256>> first_bytes;

    [[nodiscard]] bool has_prefix() const { return prefix.size() >= 2; }
    [[nodiscard]] const std::array<bool, 256>* bytes() const { return first_bytes ? &*first_bytes : nullptr; }
    // The first occurrence of a literal (or else the prefix) at or after pos (pos itself when
    // there is none to look for), or text.size() + 1 when it does not occur:
    // no match begins before it.
    [[nodiscard]] std::size_t next_prefix(std::string_view text, std::size_t pos) const {
        if (pos > text.size() || (!literals && !has_prefix())) return pos;
        return find_prefix(text, pos);
    }
    // next_prefix when there is a literal or a prefix to look for.
    [[nodiscard]] std::size_t find_prefix(std::string_view text, std::size_t pos) const;
    // The first position at or after pos whose byte can begin a match
    // (text.size() when none; pos when there is no byte set).
    [[nodiscard]] std::size_t next_first_byte(std::string_view text, std::size_t pos) const;
};

// The first position at or after pos whose byte is in `set` (text.size()
// when none), four bytes to a test: one branch per four bytes outside it.
[[nodiscard]] inline std::size_t next_in_set(const std::array<bool, 256>& set, std::string_view text,
                                             std::size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    while (pos + 4 <= text.size() && !(static_cast<unsigned>(set[p[pos]]) | set[p[pos + 1]] | set[p[pos + 2]] | set[p[pos + 3]])) pos += 4;
    while (pos < text.size() && !set[p[pos]]) ++pos;
    return pos;
}

inline std::size_t Prefilter::next_first_byte(std::string_view text, std::size_t pos) const {
    return first_bytes ? next_in_set(*first_bytes, text, pos) : pos;
}

}  // namespace quarn
