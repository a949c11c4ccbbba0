// search_from_end; see from_end.h.

#include "engine/reverse/from_end.h"

#include <string>

#include "engine/simulator.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

// text[from..] with its characters in reverse order.
std::string reverse_characters(std::string_view text, std::size_t from) {
    std::string out(text.size() - from, '\0');
    std::size_t at = out.size();
    for (std::size_t p = from; p < text.size();) {
        std::size_t len = utf8_len(static_cast<unsigned char>(text[p]));
        if (len == 0 || p + len > text.size()) len = 1;  // a broken tail stays as bytes
        at -= len;
        out.replace(at, len, text.data() + p, len);
        p += len;
    }
    return out;
}

}  // namespace

FromEnd search_from_end(const Nfa& reversed, std::string_view text, std::size_t budget) {
    for (std::size_t tail = 256;; tail *= 16) {
        std::size_t from = text.size() > tail ? text.size() - tail : 0;
        while (from > 0 && from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
        const std::string back = reverse_characters(text, from);
        SearchContext context(back);
        NfaSimulator sim(reversed, context);
        const auto m = sim.run(0, {.captures = false});
        if (from == 0 || sim.last_run_end().last_pos < back.size()) {
            if (!m) return {FromEnd::Outcome::None};
            return {FromEnd::Outcome::Found, text.size() - m->end};
        }
        if (tail >= budget) return {};
    }
}

}  // namespace quarn
