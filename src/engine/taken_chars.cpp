// taken_chars: the set behind consumes, written out as ranges; see
// taken_chars.h.

#include "engine/taken_chars.h"

#include <algorithm>
#include <bit>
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
        // A byte of the table at a time: empty bytes skipped, full ones
        // taken as one run.
        const auto take = [&](std::uint32_t lo, std::uint32_t hi) {
            if (!out.empty() && out.back().second + 1 == lo) {
                out.back().second = hi;
            } else {
                out.emplace_back(lo, hi);
            }
        };
        for (std::uint32_t i = 0; i < 32; ++i) {
            const std::uint8_t byte = k->table[i];
            if (byte == 0xFF) {
                take(i * 8, i * 8 + 7);
                continue;
            }
            for (unsigned bits = byte; bits != 0; bits &= bits - 1) {
                const std::uint32_t c = i * 8 + static_cast<std::uint32_t>(std::countr_zero(bits));
                take(c, c);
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
