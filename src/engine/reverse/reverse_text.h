#pragma once
// A piece of text with its characters in reverse order, each character's
// bytes kept in order, so the result is UTF-8 again and a reversed automaton
// reads it as the original read forward. A broken character at the piece's
// end stays as single bytes.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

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

}  // namespace quarn
