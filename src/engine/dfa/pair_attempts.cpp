// Anchored attempts of the lazy DFA at the candidates of a pair skip
// (LazyDfa::leftmost_by_pair_attempts), for patterns whose matches begin
// with a byte of one set right after a byte of another
// ("(<:\s)[A-Z][a-z]+"; pair_skip.h). Where matches are short and most
// candidates match, what the forward search spends per match is mostly its
// bookkeeping: a start begun, an effect applied at every step, the search
// set up again after each match. An attempt keeps no start: it reads the
// start state alone from the candidate (the previous character's kind and
// lookbehind bits in its flags, so its closure is the one a start begun
// there has), notes each accept from the entry, and stops when the state
// dies. The first candidate whose attempt accepts has the leftmost start,
// and its last accept is the longest end: the forward search's answer.
//
// Why the candidates are the search's starts: the skip's first bytes are
// ASCII (PairSkip::ascii_first), so every candidate is a character
// boundary however the text before it decodes, and a position the skip
// passes over cannot begin a match. The states are the forward search's
// own (a state that no longer begins starts), so both share one cache.
//
// Attempts that fail may read the same text again; their bytes past the
// candidate are counted against a budget that grows with the text moved
// over, so the work stays linear: past it the forward search goes on from
// the candidate reached. Tested through Regex by the engine matrix
// (pair-attempts-*) and by tests/unit/pair_attempts_test.cpp.

#include <array>

#include "engine/dfa/internal.h"
#include "engine/dfa/lazy_dfa.h"
#include "engine/dfa/pair_skip.h"
#include "error/fault.h"
#include "unicode/utf8.h"

namespace quarn {

using namespace dfa;

LazyDfa::PairAttempts LazyDfa::leftmost_by_pair_attempts(DfaCache& cache, std::string_view text, std::size_t from,
                                                         const PairSkip& skip, SearchContext& context,
                                                         std::uint64_t budget, const PairWalk& walk) const {
    check(cache.owner_ == this && skip.ascii_first(),
          "LazyDfa::leftmost_by_pair_attempts: another DFA's cache, or a skip to bytes beyond ASCII");
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = text.size();
    const std::size_t stride = cache.stride_;
    const std::uint16_t* low = low_class_.data();
    cache.search_clears_ = 0;
    cache.last_clear_pos_ = from;
    DfaAhead& ahead = cache.ahead_;
    ahead.clear();
    std::vector<std::uint32_t>& start_rows = cache.pair_start_rows_;
    std::array<std::uint32_t, 128>& start_after = cache.pair_start_after_;
    // The rows are numbered anew after a clear.
    const auto forget_rows = [&] {
        start_rows.assign(special_states_, 0);
        start_after.fill(0);
        cache.pair_start_clears_ = cache.clears_;
    };
    if (cache.pair_start_clears_ != cache.clears_ || start_rows.size() != special_states_) forget_rows();
    // The start state after the character before p: the empty kernel's
    // flags (kind and lookbehind bits) without the flag that begins starts,
    // and the start state alone as its one group.
    const auto start_row_at = [&](std::size_t p) {
        if (cache.pair_start_clears_ != cache.clears_) forget_rows();
        const unsigned char before = p > 0 ? bytes[p - 1] : 0x80;
        if (before < 0x80 && start_after[before] != 0) return start_after[before];
        const std::uint32_t kernel = empty_row(text, p, stride) / static_cast<std::uint32_t>(stride);
        std::uint32_t& row = start_rows[kernel];
        if (row == 0) {
            const std::uint32_t flags = (*cache.keys_[kernel])[0] & ~kSearchingFlag;
            row = static_cast<std::uint32_t>(cache.intern_state(DfaCache::Key{flags, 1, 1, start_}) * stride);
        }
        if (before < 0x80) start_after[before] = row;
        return row;
    };
    PairAttempts out;
    std::uint64_t wasted = 0;
    PairSkip::Cursor cursor;
    // The loops met (DfaCache::PairLoop): the ASCII bytes whose built
    // entry is the loop's, so that a run of them is read at once. A byte
    // whose entry was not built yet is left out (the run stops before it,
    // and the step there builds it); the set is made again when the loop
    // is then taken on a byte outside it.
    const bool simd = skip.simd();
    const auto holds = [](const DfaCache::PairLoop& loop, unsigned char b) {
        return (loop.low[b & 0xF] & loop.high[b >> 4]) != 0;
    };
    const auto loop_of = [&](std::uint32_t row, std::uint32_t effect, unsigned char b) -> const DfaCache::PairLoop& {
        auto& loops = cache.pair_loops_;
        if (cache.pair_loops_clears_ != cache.clears_) {
            loops = {};
            cache.pair_loops_clears_ = cache.clears_;
        }
        // The loop met last first, then the slot of the row by a
        // multiplicative hash: a pattern whose matches pass a few loops
        // each keeps them all.
        if (const DfaCache::PairLoop& last = loops[cache.pair_loops_last_];
            last.row == row && last.effect == effect && holds(last, b)) {
            return last;
        }
        cache.pair_loops_last_ = (row * 0x9E3779B1u) >> 28;
        DfaCache::PairLoop& slot = loops[cache.pair_loops_last_];
        if (slot.row == row && slot.effect == effect && holds(slot, b)) return slot;
        std::array<bool, 256> in{};
        for (std::uint32_t c = 0; c < 0x80; ++c) {
            const DfaCache::Entry e = cache.table_[row + low[c]];
            in[c] = e.next == row && e.effect == effect;
        }
        const PairSkip::Nibbles set = PairSkip::nibbles_of(in);
        slot.row = row;
        slot.effect = effect;
        slot.low = set.low;
        slot.high = set.high;
        return slot;
    };
    // The search from `at`: Found with the match and where its attempt
    // stopped reading, None, or Handover with where the search goes on.
    const auto attempts_from = [&](std::size_t at, std::size_t& start, std::size_t& end, std::size_t& stopped,
                                   std::size_t& resume) {
        std::size_t p = at;
        while (true) {
            p = skip.next(bytes, p, len, cursor);
            if (p >= len) return PairAttempts::Outcome::None;  // the skip takes a byte: no match begins at the end
            std::uint32_t row = start_row_at(p);
            std::size_t pos = p;
            std::size_t last = kNone;
            while (true) {
                // ASCII through transitions already built, a branch's slot
                // included; the others (not built, an accelerated loop: both
                // with next 0) leave for the step below.
                const DfaCache::Entry* table = cache.table_.data();
                while (pos < len && bytes[pos] < 0x80) {
                    DfaCache::Entry e = table[row + low[bytes[pos]]];
                    bool branched = false;
                    if (e.next == kDead && (e.effect & DfaCache::kBranch) != 0) {
                        // A branch on lookaround truths ("(>~: [A-Z])" after a
                        // word) takes its slot here when it is built.
                        const bool accelerated = (e.effect & DfaCache::kAccelerated) == DfaCache::kAccelerated;
                        if (e.effect == DfaCache::kUnbuilt || accelerated) break;
                        const DfaCache::Branch& branch = cache.branches_[e.effect & ~DfaCache::kBranch];
                        e = branch.slots[truths(branch.looks, text, pos, context)];
                        if (e.effect == DfaCache::kUnbuilt) break;
                        branched = true;
                    }
                    if (e.next == kDead) {
                        if ((e.effect & DfaCache::kAccepts) != 0) last = pos;
                        row = kDead;
                        ++pos;
                        break;
                    }
                    if (e.next == row && !branched) {
                        // A loop: its run at once, each byte taking the same step.
                        const DfaCache::PairLoop& loop = loop_of(row, e.effect, bytes[pos]);
                        const std::size_t q = PairSkip::first_outside(bytes, pos + 1, len, loop.low, loop.high, simd);
                        if ((e.effect & DfaCache::kAccepts) != 0) last = q - 1;
                        pos = q;
                        continue;
                    }
                    if ((e.effect & DfaCache::kAccepts) != 0) last = pos;
                    row = e.next;
                    ++pos;
                }
                if (row == kDead) break;
                std::uint32_t cls = classes_;
                std::size_t width = 0;
                if (pos < len) {
                    if (bytes[pos] < 0x80) {
                        cls = low[bytes[pos]];
                        width = 1;
                    } else {
                        const auto wide = wide_class(text, pos, width);
                        if (!wide) {
                            resume = p;
                            return PairAttempts::Outcome::Handover;
                        }
                        cls = *wide;
                    }
                }
                DfaCache::Entry e = cache.table_[row + cls];
                if (e.effect == DfaCache::kUnbuilt) {
                    const auto built =
                        build_transition(cache, static_cast<std::uint32_t>(row / stride), cls, pos, text, &context);
                    if (!built) {
                        resume = p;
                        return PairAttempts::Outcome::Handover;
                    }
                    e = *built;
                } else if ((e.effect & DfaCache::kAccelerated) == DfaCache::kAccelerated) {
                    e = DfaCache::Entry{row, cache.accels_[e.effect & ~DfaCache::kAccelerated].effect};
                } else if ((e.effect & DfaCache::kBranch) != 0) {
                    const std::uint32_t branch = e.effect & ~DfaCache::kBranch;
                    const std::uint32_t slot = truths(cache.branches_[branch].looks, text, pos, context);
                    e = cache.branches_[branch].slots[slot];
                    if (e.effect == DfaCache::kUnbuilt) {
                        const auto built =
                            build_slot(cache, static_cast<std::uint32_t>(row / stride), cls, branch, slot, pos);
                        if (!built) {
                            resume = p;
                            return PairAttempts::Outcome::Handover;
                        }
                        e = *built;
                    }
                }
                if ((e.effect & DfaCache::kAccepts) != 0) last = pos;
                pos += width;
                if (width == 0 || e.next == kDead) break;
                row = e.next;
            }
            if (last != kNone) {
                start = p;
                end = last;
                stopped = pos;
                return PairAttempts::Outcome::Found;
            }
            // The candidate's byte is ASCII: the next boundary is the next byte.
            wasted += pos - p - 1;
            if (wasted > budget + 4 * std::uint64_t{p - from}) {
                resume = p + 1;
                return PairAttempts::Outcome::Handover;
            }
            ++p;
        }
    };
    out.outcome = attempts_from(from, out.start, out.end, out.stopped_at, out.resume);
    if (out.outcome == PairAttempts::Outcome::Found && walk.more > 0) {
        ahead.searches.reserve(walk.more);
        std::size_t start = out.start, end = out.end;
        std::uint64_t overscan = out.stopped_at - out.end;
        for (std::size_t i = 0; i < walk.more; ++i) {
            // Where the walk resumes after the match it reports (Matches::next).
            if (end - start < walk.back) break;  // not the folded form of a match the walk reports
            const std::size_t reported = end - walk.back;
            if (reported == start && reported >= len) break;
            const std::size_t at = reported > start ? reported : next_boundary(text, reported);
            if (overscan >= walk.overscan_room && overscan - walk.overscan_room >= 4 * std::uint64_t{at - from}) break;
            DfaOutcome next;
            std::size_t resume = 0;
            const PairAttempts::Outcome outcome = attempts_from(at, next.start, next.end, next.stopped_at, resume);
            if (outcome == PairAttempts::Outcome::Handover) break;  // the next call hands over from there
            next.found = outcome == PairAttempts::Outcome::Found;
            if (!next.found) next.stopped_at = len;
            ahead.searches.push_back({at, next});
            if (!next.found) break;
            overscan += next.stopped_at - next.end;
            start = next.start;
            end = next.end;
        }
    }
    out.wasted = wasted;
    return out;
}

}  // namespace quarn
