// taken_chars: the set behind consumes, written out as ranges; see
// taken_chars.h.

#include "engine/taken_chars.h"

#include <algorithm>
#include <limits>

#include "unicode/ascii.h"

namespace quarn {

CodePointRanges taken_chars(const Nfa& nfa, const Transition& t) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    CodePointRanges out;
    if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
        out.emplace_back(ch->c, ch->c);
        // Under the i flag an ASCII letter takes its other case too.
        if (nfa.case_insensitive && is_ascii_letter(ch->c)) {
            const std::uint32_t other = ascii_other_case(ch->c);
            out.emplace_back(other, other);
        }
    } else if (std::holds_alternative<Transition::Any>(t.kind)) {
        if (nfa.dot_all) {
            out.emplace_back(0, kMax);
        } else {
            out.emplace_back(0, '\n' - 1);
            out.emplace_back('\n' + 1, kMax);
        }
    } else if (const auto* k = std::get_if<Transition::Class>(&t.kind)) {
        // Below 256 the table decides, above it the listed ranges.
        out.reserve(8 + k->above.size());
        for (std::uint32_t c = 0; c < 256; ++c) {
            if (!((k->table[c / 8] >> (c % 8)) & 1)) continue;
            if (!out.empty() && out.back().second + 1 == c) {
                out.back().second = c;
            } else {
                out.emplace_back(c, c);
            }
        }
        for (auto [lo, hi] : k->above) {
            if (hi < 256) continue;
            out.emplace_back(std::max<std::uint32_t>(lo, 256), hi);
        }
    }
    // Sorted (the table's runs and the ranges above come in order, so
    // mostly there is nothing to do), then merged in place.
    if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
    std::size_t kept = 0;
    for (const auto& r : out) {
        if (kept > 0 && r.first <= out[kept - 1].second + std::uint64_t{1}) {
            out[kept - 1].second = std::max(out[kept - 1].second, r.second);
        } else {
            out[kept++] = r;
        }
    }
    out.resize(kept);
    return out;
}

}  // namespace quarn
