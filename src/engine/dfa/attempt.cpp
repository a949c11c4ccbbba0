// Anchored attempts of the lazy DFA (LazyDfa::leftmost_by_attempts): from
// a candidate start, the start state alone, with no later start begun, read
// forward until it dies or the text ends; its last accept is the end of the
// longest match from there. The states are the forward search's own (a
// state after a match has the same key, "no start begun"), so the attempts
// and the search share one cache. Without starts to keep there is no effect
// to apply, and without a reverse reading nothing is read twice; a short
// text usually matches at its first candidate or soon after.
//
// Why an attempt may stop where an earlier one was: a state holds the
// previous character's kind and the threads' NFA states, so from one
// position two attempts in the same state see the same accepts from there
// on, and every earlier attempt saw none (the first that accepts ends the
// search). Each position keeps the last state an attempt had there.
//
// find_short is the DFA's search itself (search.cpp) without what pays on
// long texts only, its runs of self-loops read as the attempts read them.
// Tested through Regex (Regex::quick_bounds) by the engine matrix.

#include <algorithm>

#include "engine/dfa/internal.h"
#include "engine/dfa/lazy_dfa.h"
#include "engine/prefilter.h"
#include "error/fault.h"
#include "unicode/utf8.h"

namespace quarn {

using namespace dfa;

// One step of the walks outside their ASCII loops: the class of the
// character at pos (none at the end of the text, `width` 0), its entry from
// row, built if need be, an accelerated self-loop read as the plain step.
// Nothing where the search gives up: the transition could not be built, or
// a character whose code point and bytes disagree on being a line feed or
// a word character.
std::optional<std::uint32_t> LazyDfa::wide_class(std::string_view text, std::size_t pos, std::size_t& width) const {
    const Decoded d = decode_utf8(text, pos);
    if (d.c < 0x80 || static_cast<unsigned char>(text[pos + d.len - 1]) < 0x80) return std::nullopt;
    width = d.len;
    return class_of(d.c);
}

std::optional<DfaCache::Entry> LazyDfa::slow_step(DfaCache& cache, std::uint32_t row, std::string_view text,
                                                  std::size_t pos, std::size_t& width) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t cls = classes_;
    width = 0;
    if (pos < text.size()) {
        if (bytes[pos] < 0x80) {
            cls = low_class_[bytes[pos]];
            width = 1;
        } else {
            const auto wide = wide_class(text, pos, width);
            if (!wide) return std::nullopt;
            cls = *wide;
        }
    }
    DfaCache::Entry e = cache.table_[row + cls];
    if (e.effect == DfaCache::kUnbuilt) {
        const auto built =
            build_transition(cache, static_cast<std::uint32_t>(row / cache.stride_), cls, pos, text, nullptr);
        if (!built) return std::nullopt;
        e = *built;
    } else if ((e.effect & DfaCache::kAccelerated) == DfaCache::kAccelerated) {
        e = DfaCache::Entry{row, cache.accels_[e.effect & ~DfaCache::kAccelerated].effect};
    }
    return e;
}

LazyDfa::Attempts LazyDfa::leftmost_by_attempts(DfaCache& cache, std::string_view text, std::size_t from,
                                                const std::array<bool, 256>* first_bytes, bool anchored,
                                                std::size_t steps) const {
    check(cache.owner_ == this && lookarounds_.empty(),
          "LazyDfa::leftmost_by_attempts: another DFA's cache, or lookaround");
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = text.size();
    const std::uint16_t* low = low_class_.data();
    // The rows the attempts had, by position, under this search's stamp
    // (one more than the last search's: the rows of others are not this
    // search's, and none of them needs clearing). The first attempt has
    // none to meet.
    std::vector<std::uint64_t>& seen = cache.attempt_rows_;
    if (seen.size() <= len) seen.resize(len + 1);
    auto next_stamp = [&] {
        if (++cache.attempt_stamp_ == 0) {  // after 2^32 searches: the old stamps come round again
            std::fill(seen.begin(), seen.end(), 0);
            cache.attempt_stamp_ = 1;
        }
        return std::uint64_t{cache.attempt_stamp_} << 32;
    };
    std::uint64_t stamp = next_stamp();
    bool first = true;
    std::size_t clears = cache.clears_;
    cache.search_clears_ = 0;
    cache.last_clear_pos_ = from;
    std::size_t left = steps;
    std::size_t at = from;
    // The start state's row by the kind of the character before, kept by
    // the cache until it is cleared.
    std::array<std::uint32_t, 4>& start_rows = cache.attempt_start_rows_;
    if (cache.attempt_start_clears_ != cache.clears_) {
        start_rows.fill(0);
        cache.attempt_start_clears_ = cache.clears_;
    }
    while (true) {
        // What the character before `at` is, read from its byte as the
        // search reads it (line feeds and word characters are ASCII).
        std::uint32_t kind = kStart;
        if (at > 0) kind = bytes[at - 1] < 0x80 ? kind_of(bytes[at - 1]) : kOther;
        std::uint32_t& start_row = start_rows[kind];
        if (start_row == 0) {
            const std::uint32_t canonical_kind = canonical(kind);
            start_row = cache.anchored_rows_[canonical_kind];
            if (start_row == 0) start_row = anchored_row(cache, canonical_kind);
        }
        std::uint32_t row = start_row;
        std::size_t pos = at;
        std::size_t end = kNone;
        while (true) {
            // ASCII through transitions already built that lead on.
            const DfaCache::Entry* table = cache.table_.data();
            const std::size_t stop = left < len - pos ? pos + left : len;
            std::size_t p = pos;
            // Over a run of steps back to the same state the row is a
            // constant of the inner loop, so the next byte's entry is
            // loaded without waiting for this one's: the loads overlap
            // behind a branch that is foreseen, where a chain of loads would
            // wait a load's latency per byte (a word for \w+). The row
            // changes outside it only.
            if (first) {
                while (p < stop && bytes[p] < 0x80) {
                    const std::uint32_t here = row;
                    DfaCache::Entry e = table[here + low[bytes[p]]];
                    while (e.next == here) {
                        seen[p] = stamp | here;
                        end = (e.effect & DfaCache::kAccepts) != 0 ? p : end;
                        if (++p == stop || bytes[p] >= 0x80) break;
                        e = table[here + low[bytes[p]]];
                    }
                    if (e.next == here) break;  // the run reached stop or a non-ASCII byte
                    if (e.next == 0) break;     // not built, the dead state, or an accelerated self-loop
                    seen[p] = stamp | here;
                    end = (e.effect & DfaCache::kAccepts) != 0 ? p : end;
                    row = e.next;
                    ++p;
                }
            } else {
                while (p < stop && bytes[p] < 0x80 && seen[p] != (stamp | row)) {
                    const std::uint32_t here = row;
                    DfaCache::Entry e = table[here + low[bytes[p]]];
                    while (e.next == here) {
                        seen[p] = stamp | here;
                        end = (e.effect & DfaCache::kAccepts) != 0 ? p : end;
                        if (++p == stop || bytes[p] >= 0x80 || seen[p] == (stamp | here)) break;
                        e = table[here + low[bytes[p]]];
                    }
                    if (e.next == here || e.next == 0) break;
                    seen[p] = stamp | here;
                    end = (e.effect & DfaCache::kAccepts) != 0 ? p : end;
                    row = e.next;
                    ++p;
                }
            }
            left -= p - pos;
            pos = p;
            if (!first && seen[pos] == (stamp | row)) break;  // an earlier attempt's future from here
            if (left == 0) return Attempts{.gave_up = true, .start = at};
            std::size_t width = 0;
            const auto step = slow_step(cache, row, text, pos, width);
            if (!step) return Attempts{.gave_up = true, .start = at};
            const DfaCache::Entry e = *step;
            --left;
            if (cache.clears_ != clears) {
                // The rows were numbered afresh: the ones kept name nothing.
                stamp = next_stamp();
                start_rows.fill(0);
                cache.attempt_start_clears_ = cache.clears_;
                clears = cache.clears_;
            } else {
                seen[pos] = stamp | row;
            }
            if ((e.effect & DfaCache::kAccepts) != 0) end = pos;
            if (pos == len || e.next == kDead) break;
            row = e.next;
            pos += width;
        }
        if (end != kNone) return Attempts{.found = true, .start = at, .end = end};
        if (anchored || at == len) return Attempts{};
        first = false;
        at = next_boundary(text, at);
        if (first_bytes != nullptr) {
            at = next_in_set(*first_bytes, text, at);
            if (at == len) return Attempts{};  // no match is empty
        }
    }
}

DfaOutcome LazyDfa::find_short(DfaCache& cache, std::string_view text, std::size_t from, bool first_accept) const {
    check(cache.owner_ == this && lookarounds_.empty(), "LazyDfa::find_short: another DFA's cache, or lookaround");
    DfaOutcome best;  // the best match so far
    if (from > text.size()) return best;  // no match begins beyond the text
    cache.search_clears_ = 0;
    cache.last_clear_pos_ = from;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = text.size();
    const std::size_t stride = cache.stride_;
    const std::uint16_t* low = low_class_.data();
    std::uint32_t row = empty_row(text, from, stride);
    std::size_t pos = from;
    if (first_accept) {
        // Whether any entry on the way accepts: no effect to apply.
        auto gave_up = [&] {
            best = DfaOutcome{.gave_up = true, .resume_from = from};
            return best;
        };
        while (true) {
            const DfaCache::Entry* table = cache.table_.data();
            while (pos < len && bytes[pos] < 0x80) {
                const std::uint32_t here = row;
                DfaCache::Entry e = table[here + low[bytes[pos]]];
                while (e.next == here && (e.effect & DfaCache::kAccepts) == 0) {
                    if (++pos == len || bytes[pos] >= 0x80) break;
                    e = table[here + low[bytes[pos]]];
                }
                if (e.next == here && (e.effect & DfaCache::kAccepts) == 0) break;
                if (e.next == 0) break;  // not built, the dead state, or an accelerated self-loop
                if ((e.effect & DfaCache::kAccepts) != 0) {
                    best.found = true;
                    return best;
                }
                row = e.next;
                ++pos;
            }
            std::size_t width = 0;
            const auto step = slow_step(cache, row, text, pos, width);
            if (!step) return gave_up();
            const DfaCache::Entry e = *step;
            if ((e.effect & DfaCache::kAccepts) != 0) {
                best.found = true;
                return best;
            }
            if (pos == len) return best;
            row = e.next;
            pos += width;
            if (row == kDead) return best;
        }
    }
    // The start of each group of the current state: the first `alive`
    // entries of cache.starts_, which every effect's groups fit in.
    std::vector<std::size_t>& starts = cache.starts_;
    std::size_t alive = 0;
    auto finish = [&] {
        best.stopped_at = pos;
        if (alive > 0) best.live_start = starts.front();
    };
    // As the search applies an effect at pos; true when the search is
    // over (existence only, and a match was found).
    auto apply = [&](std::uint32_t effect_id) {
        const DfaCache::Effect& effect = cache.effects_[effect_id & ~DfaCache::kEffectBits];
        if (effect.accept != kNoGroup) {
            const std::size_t s = effect.accept == kNewGroup ? pos : starts[static_cast<std::size_t>(effect.accept)];
            if (!best.found || s < best.start) {
                best.found = true;
                best.start = s;
                best.end = pos;
            } else if (s == best.start) {
                best.end = pos;
            }
            if (first_accept) return true;
        }
        if (!effect.keeps_starts) {
            std::size_t* at = starts.data() + effect.unmoved;
            for (const std::uint32_t f : effect.from) *at++ = starts[f];
            if (effect.appends) *at = pos;
            alive = effect.groups;
        }
        return false;
    };
    while (true) {
        // ASCII through transitions already built that lead on. Over a run
        // of steps back to the same state that leave the starts where they
        // are (accepting or not), the row is a constant of the inner loop
        // (see the attempts).
        const DfaCache::Entry* table = cache.table_.data();
        while (pos < len && bytes[pos] < 0x80) {
            const std::uint32_t here = row;
            DfaCache::Entry e = table[here + low[bytes[pos]]];
            while (e.next == here && (e.effect & DfaCache::kRemaps) == 0) {
                if (e.effect != 0 && apply(e.effect)) {
                    finish();
                    return best;
                }
                if (++pos == len || bytes[pos] >= 0x80) break;
                e = table[here + low[bytes[pos]]];
            }
            // The run reached the end or a non-ASCII byte.
            if (e.next == here && (e.effect & DfaCache::kRemaps) == 0) break;
            if (e.next == 0) break;  // not built, the dead state, or an accelerated self-loop
            if (e.effect != 0 && apply(e.effect)) {
                finish();
                return best;
            }
            row = e.next;
            ++pos;
        }
        std::size_t width = 0;
        const auto step = slow_step(cache, row, text, pos, width);
        if (!step) {
            best = DfaOutcome{.gave_up = true, .resume_from = alive == 0 ? pos : starts.front()};
            return best;
        }
        const DfaCache::Entry e = *step;
        if ((e.effect != 0 && apply(e.effect)) || pos == len) {
            finish();
            return best;
        }
        row = e.next;
        pos += width;
        if (row == kDead) {
            best.died = true;
            finish();
            return best;
        }
    }
}

}  // namespace quarn
