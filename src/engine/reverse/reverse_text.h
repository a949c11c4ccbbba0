#pragma once
// What the searches back from a literal or from the end share: a piece of
// text with its characters in reverse order, each character's bytes kept
// in order, so the result is UTF-8 again and a reversed automaton reads it
// as the original read forward (a broken character at the piece's end
// stays as single bytes); and the walk over a run of an ASCII class.

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/interrupt.h"
#include "unicode/utf8.h"

namespace quarn {

inline void reverse_characters(std::string_view text, std::size_t from, std::size_t to, std::string& out) {
    out.resize(to - from);
    char* o = out.data() + out.size();
    const char* p = text.data() + from;
    const char* const end = text.data() + to;
    while (p < end) {
        const auto b = static_cast<unsigned char>(*p);
        if (b < 0x80) {
            *--o = *p++;
            continue;
        }
        std::size_t len = utf8_len(b);
        if (len > static_cast<std::size_t>(end - p)) len = 1;
        o -= len;
        std::memcpy(o, p, len);
        p += len;
    }
}

// Moves `at` back (down to `low`) or on (up to `high`) while the byte it
// reaches is in the ASCII class `run`, charging the interrupt check every
// kInterruptInterval bytes; returns where the run ends.
[[gnu::always_inline]] inline std::size_t walk_run(const unsigned char* bytes, std::size_t at, std::size_t low,
                                                   std::size_t high, bool back, const std::array<bool, 128>& run,
                                                   InterruptCheck* interrupts) {
    auto in = [&](std::size_t p) { return bytes[p] < 0x80 && run[bytes[p]]; };
    for (;;) {
        std::size_t room = back ? at - low : high - at;
        if (room > kInterruptInterval) room = kInterruptInterval;
        const std::size_t began = at;
        if (back) {
            while (at > began - room && in(at - 1)) --at;
        } else {
            while (at < began + room && in(at)) ++at;
        }
        const std::size_t moved = back ? began - at : at - began;
        if (interrupts != nullptr) interrupts->charge(moved);
        if (moved < room || room == 0) return at;
    }
}

}  // namespace quarn
