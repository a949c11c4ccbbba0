// The DFA's search loop: one forward pass that looks each transition up,
// builds the missing ones, applies their effect on the start positions, and
// skips text while nothing is alive; see lazy_dfa.h for why its answers are
// BoundsScan's and when it gives up. Tested by tests/unit/lazy_dfa_test.cpp.

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/dfa/internal.h"
#include "engine/dfa/lazy_dfa.h"
#include "engine/dfa/pair_skip.h"
#include "engine/literal/few_bytes.h"
#include "engine/literal/searcher.h"
#include "engine/simulator.h"
#include "error/fault.h"
#include "unicode/utf8.h"

namespace quarn {

using namespace dfa;

// The per-character lookups of the search loop live here, beside it, so
// that the loop can inline them.
std::uint32_t LazyDfa::class_of(std::uint32_t c) const {
    if (c < kLowTable) return low_class_[c];
    const auto it = std::upper_bound(interval_starts_.begin(), interval_starts_.end(), c);
    return interval_class_[static_cast<std::size_t>(it - interval_starts_.begin()) - 1];
}

// Kinds the automaton cannot tell apart share one number, so that states
// differing only in them are one state: without anchors the start of the
// text is like any non-word character; with line anchors only, like a line
// feed.
std::uint32_t LazyDfa::canonical(std::uint32_t kind) const {
    switch (kind) {
        case kStart:
            if (has_text_start_) return kStart;
            return has_line_start_ ? kNewline : kOther;
        case kNewline:
            return has_line_start_ ? kNewline : kOther;
        case kWord:
            return has_boundary_ ? kWord : kOther;
        default:
            return kOther;
    }
}

std::uint32_t LazyDfa::empty_row_slow(std::string_view text, std::size_t pos, std::size_t stride) const {
    if (pos == 0) return static_cast<std::uint32_t>((kFirstEmpty + canonical(kStart)) * stride);
    std::uint32_t bits = 0;
    if (prev_looks_ != 0) {
        std::size_t at = pos - 1;
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        bits = class_prev_bits_[class_of(decode_utf8(text, at).c)];
    }
    return static_cast<std::uint32_t>((kFirstEmpty + 4 * bits + canonical(kOther)) * stride);
}

StartBytes::StartBytes(const std::array<bool, 256>& set, const LiteralSearcher* literals)
    : bytes(set), literals(literals) {
    int count = 0;
    for (int b = 0; b < 256; ++b) {
        if (bytes[static_cast<std::size_t>(b)]) {
            if (count < 3) few[static_cast<std::size_t>(count)] = static_cast<unsigned char>(b);
            ++count;
            only = b;
        }
    }
    if (count != 1) only = -1;
    few_count = count == 2 || count == 3 ? count : 0;
    if (few_count == 2) few[2] = few[1];
}

DfaOutcome LazyDfa::find(DfaCache& cache, std::string_view text, std::size_t from, const StartBytes* start_bytes,
                         bool first_accept, InterruptCheck* interrupts, SearchContext* context) const {
    // Two instances of the loop, so that a search nobody can interrupt
    // carries no trace of the polling in its registers.
    if (interrupts != nullptr && interrupts->armed()) {
        return search<true, false>(cache, text, from, start_bytes, first_accept, interrupts, context, nullptr);
    }
    return search<false, false>(cache, text, from, start_bytes, first_accept, nullptr, context, nullptr);
}

bool LazyDfa::tracks(const DfaCache& cache) const {
    using Starts = DfaLimits::Starts;
    const Starts way = cache.limits_.starts;
    return way == Starts::Track || !reversed_.has_slot() || (way == Starts::Choose && !cache.ends_first_);
}

// Between windows the searches are not counted.
[[gnu::always_inline]] inline void LazyDfa::count_tracked(DfaCache& cache, std::size_t from,
                                                          const DfaOutcome& outcome) const {
    if (cache.limits_.starts != DfaLimits::Starts::Choose || !reversed_.has_slot()) return;
    if (cache.starts_resting_ > 0) {
        --cache.starts_resting_;
        return;
    }
    count_window(cache, from, outcome);
}

void LazyDfa::count_window(DfaCache& cache, std::size_t from, const DfaOutcome& outcome) {
    DfaCache::StartsCost& cost = cache.starts_cost_;
    if (!outcome.gave_up) cost.walked += outcome.stopped_at - from;
    cost.remaps += cache.remaps_;
    if (outcome.found) {
        ++cost.matches;
        cost.back += outcome.end - outcome.start + 1;  // what reading back would have read
    }
    if (++cost.searches >= kStartsWindowSearches || cost.walked >= kStartsWindowBytes) choose_starts(cache);
}

DfaOutcome LazyDfa::find_bounds(DfaCache& cache, std::string_view text, std::size_t from,
                                const StartBytes* start_bytes, bool first_accept, InterruptCheck* interrupts,
                                SearchContext* context) const {
    if (first_accept) return find(cache, text, from, start_bytes, first_accept, interrupts, context);
    if (!tracks(cache)) return find_ends_first(cache, text, from, start_bytes, interrupts, context);
    // Returned as find builds it wherever the search is not counted (most
    // searches): a copy would read back the fields it has just stored.
    if (cache.limits_.starts != DfaLimits::Starts::Choose || !reversed_.has_slot()) {
        return find(cache, text, from, start_bytes, false, interrupts, context);
    }
    if (cache.starts_resting_ > 0) {
        --cache.starts_resting_;
        return find(cache, text, from, start_bytes, false, interrupts, context);
    }
    const DfaOutcome outcome = find(cache, text, from, start_bytes, false, interrupts, context);
    count_window(cache, from, outcome);
    return outcome;
}

namespace {

// Where a walk of find_all resumes after the match `found`: its end, or
// past an empty one the next character; beyond the text when the walk is
// over (Matches::next).
std::size_t resumes_at(std::string_view text, const DfaOutcome& found) {
    if (found.end > found.start) return found.end;
    return found.end < text.size() ? next_boundary(text, found.end) : text.size() + 1;
}

}  // namespace

DfaOutcome LazyDfa::find_ahead(DfaCache& cache, std::string_view text, std::size_t from,
                               const StartBytes* start_bytes, InterruptCheck* interrupts,
                               SearchContext* context) const {
    DfaAhead& ahead = cache.ahead_;
    ahead.clear();
    if (!cache.limits_.run_ahead || !tracks(cache) || ahead.limit <= 1) {
        return find_bounds(cache, text, from, start_bytes, false, interrupts, context);
    }
    ahead.searches.reserve(DfaAhead::kAheadSearches);
    const bool polls = interrupts != nullptr && interrupts->armed();
    const DfaOutcome last =
        polls ? search<true, false>(cache, text, from, start_bytes, false, interrupts, context, nullptr, &ahead)
              : search<false, false>(cache, text, from, start_bytes, false, nullptr, context, nullptr, &ahead);
    // The searches run on are counted as they end; this one here.
    const std::size_t last_from = ahead.searches.empty() ? from : resumes_at(text, ahead.searches.back().outcome);
    count_tracked(cache, last_from, last);
    if (ahead.searches.empty()) return last;
    ahead.searches.push_back({last_from, last});
    ahead.taken = 1;
    return ahead.searches.front().outcome;
}

DfaOutcome LazyDfa::find_ends_first(DfaCache& cache, std::string_view text, std::size_t from,
                                    const StartBytes* start_bytes, InterruptCheck* interrupts,
                                    SearchContext* context) const {
    check(cache.owner_ == this, "LazyDfa::find: the cache belongs to another DFA");
    const bool polls = interrupts != nullptr && interrupts->armed();
    std::size_t floor = from;
    DfaOutcome outcome = polls ? search<true, true>(cache, text, from, start_bytes, false, interrupts, context, &floor)
                               : search<false, true>(cache, text, from, start_bytes, false, nullptr, context, &floor);
    if (outcome.gave_up) return find(cache, text, from, start_bytes, false, interrupts, context);
    DfaCache::StartsCost& cost = cache.starts_cost_;
    if (outcome.found) {
        const LazyDfa& back = *reversed_.get([this](std::optional<LazyDfa>& slot) { slot.emplace(reversed()); });
        if (!cache.reverse_) cache.reverse_ = std::make_unique<DfaCache>(back, cache.limits_);
        const Back start = back.longest_back(*cache.reverse_, text, outcome.end, floor, polls ? interrupts : nullptr);
        if (start.gave_up) return find(cache, text, from, start_bytes, false, interrupts, context);
        outcome.start = start.start;
        ++cost.matches;
        cost.back += outcome.end - start.stopped_at + 1;
    }
    if (cache.limits_.starts == DfaLimits::Starts::Choose) {
        cost.walked += outcome.stopped_at - from;
        cost.remaps += cache.remaps_;
        if (++cost.searches >= kStartsWindowSearches || cost.walked >= kStartsWindowBytes) choose_starts(cache);
    }
    return outcome;
}

// A start moved costs about as much as four bytes walked (a branch that is
// hard to foresee and the move itself); reading back costs a byte per byte
// and about eight for setting out. The estimate is rough (starts moved
// right after a skip cost less, the skip dominating; a reverse reading of
// characters of several bytes costs more), so reading back is chosen only
// at four times the cost and left at twice: a text near the balance does
// not make the way swing.
void LazyDfa::choose_starts(DfaCache& cache) {
    DfaCache::StartsCost& cost = cache.starts_cost_;
    const std::uint64_t keeping = 4 * cost.remaps;
    const std::uint64_t reading = cost.back + 8 * cost.matches;
    if (!cache.ends_first_ && keeping > 4 * reading) {
        cache.ends_first_ = true;
    } else if (cache.ends_first_ && keeping < 2 * reading) {
        cache.ends_first_ = false;
    }
    if (!cache.ends_first_) cache.starts_resting_ = kStartsRest;
    cost = {};
}

std::uint32_t LazyDfa::anchored_row(DfaCache& cache, std::uint32_t kind) const {
    std::uint32_t& row = cache.anchored_rows_[kind];
    if (row == 0) {
        row = static_cast<std::uint32_t>(cache.intern_state(DfaCache::Key{kind, 1, 1, start_}) * cache.stride_);
    }
    return row;
}

// The reversed automaton over the forward text, from end down to floor:
// the state before a position remembers the character after it (the one
// read last), and a transition takes the class of the character before it.
// At floor only the kind of the character before it can matter (there is
// no lookaround, so whether the closure accepts depends on the two kinds
// alone), and it is read from the byte as the forward search reads it.
LazyDfa::Back LazyDfa::longest_back(DfaCache& cache, std::string_view text, std::size_t end, std::size_t floor,
                                    InterruptCheck* interrupts) const {
    check(cache.owner_ == this, "LazyDfa::longest_back: the cache belongs to another DFA");
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t stride = cache.stride_;
    // Builds count the text read so far, which only grows, as their position.
    cache.search_clears_ = 0;
    cache.last_clear_pos_ = 0;
    std::uint32_t kind = kStart;
    if (end < text.size()) kind = bytes[end] < 0x80 ? kind_of(bytes[end]) : kOther;
    std::uint32_t row = anchored_row(cache, canonical(kind));
    std::optional<std::size_t> best;
    std::size_t pos = end;
    // The answer once the reading stops at pos: the last accept, which a
    // match ending at end always has (it is that match read backwards).
    auto answer = [&] {
        check(best.has_value(), "LazyDfa: the reversed automaton finds no start for a match's end");
        return Back{false, *best, pos};
    };
    std::size_t poll_at = end > kDfaPollBytes ? end - kDfaPollBytes : 0;
    while (true) {
        std::uint32_t cls = classes_;
        std::size_t width = 0;
        if (pos == floor) {
            if (pos > 0) cls = low_class_[bytes[pos - 1] < 0x80 ? bytes[pos - 1] : ' '];
        } else if (bytes[pos - 1] < 0x80) {
            cls = low_class_[bytes[pos - 1]];
            width = 1;
        } else if (pos - floor >= 2 && bytes[pos - 2] >= 0xC2 && bytes[pos - 2] < 0xE0 && (bytes[pos - 1] & 0xC0) == 0x80) {
            cls = low_class_[((bytes[pos - 2] & 0x1Fu) << 6) | (bytes[pos - 1] & 0x3Fu)];
            width = 2;
        } else {
            // The lead byte within three continuation bytes, and the
            // character it begins ending here, as the forward search read it.
            std::size_t lead = pos - 1;
            while (lead > floor && pos - lead < 4 && (bytes[lead] & 0xC0) == 0x80) --lead;
            const Decoded d = decode_utf8(text, lead);
            if (lead + d.len != pos || d.c < 0x80 || (bytes[lead] & 0xC0) != 0xC0) return Back{.gave_up = true};
            cls = class_of(d.c);
            width = d.len;
        }
        DfaCache::Entry e = cache.table_[row + cls];
        if (e.effect == DfaCache::kUnbuilt) {
            const auto built =
                build_transition(cache, static_cast<std::uint32_t>(row / stride), cls, end - pos, text, nullptr);
            if (!built) return Back{.gave_up = true};
            e = *built;
        }
        if ((e.effect & DfaCache::kAccepts) != 0) best = pos;
        if (pos == floor || e.next == kDead) return answer();
        row = e.next;
        pos -= width;
        if (interrupts != nullptr && pos < poll_at) {
            interrupts->poll();
            poll_at = pos > kDfaPollBytes ? pos - kDfaPollBytes : 0;
        }
    }
}

// Skipping pays where candidates are rare; a cache that sees short skips
// stops trying for a while (the DFA itself walks such text as fast), and
// tries again once its searches have walked DfaLimits::skip_retry_bytes.
namespace {
constexpr std::uint32_t kSkipWindow = 32;
constexpr std::size_t kSkipMinAverage = 8;

// Whether the character decoded at pos is a lead byte and as many
// continuation bytes as it says, so that reading back from its end finds
// its lead again.
bool whole_character(const unsigned char* bytes, std::size_t pos, const Decoded& d) {
    const unsigned char b = bytes[pos];
    if (b < 0x80) return true;
    if (b < 0xC0 || b >= 0xF8 || d.len != utf8_len(b)) return false;
    for (std::size_t i = 1; i < d.len; ++i) {
        if ((bytes[pos + i] & 0xC0) != 0x80) return false;
    }
    return true;
}
// The first position from p before end whose byte is not ASCII or is one
// of escapes (a set of fewer repeats one), or end.
std::size_t find_escape(const unsigned char* bytes, std::size_t p, std::size_t end,
                        const std::array<unsigned char, 3>& escapes) {
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi8(static_cast<char>(escapes[0]));
    const __m128i b = _mm_set1_epi8(static_cast<char>(escapes[1]));
    const __m128i c = _mm_set1_epi8(static_cast<char>(escapes[2]));
    // A block's stops: its escapes, and its bytes of 0x80 or more (their
    // top bit is the mask's bit already).
    const auto stops = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        return _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)), _mm_cmpeq_epi8(v, c)), v);
    };
    const auto mask_of = [](__m128i m) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))); };
    // The first block by itself, as most runs end in it (`\(.*?\)`); then
    // four blocks a turn and one test of them together: a loop of one
    // block a turn ran at half the speed or at full speed depending on
    // where the compiler happened to place it.
    if (p + 16 <= end) {
        if (const std::uint64_t mask = mask_of(stops(p)); mask != 0) {
            return p + static_cast<std::size_t>(std::countr_zero(mask));
        }
        p += 16;
    }
    for (; p + 64 <= end; p += 64) {
        const __m128i s0 = stops(p), s1 = stops(p + 16), s2 = stops(p + 32), s3 = stops(p + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(s0, s1), _mm_or_si128(s2, s3))) != 0) {
            const std::uint64_t mask = mask_of(s0) | mask_of(s1) << 16 | mask_of(s2) << 32 | mask_of(s3) << 48;
            return p + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
    for (; p + 16 <= end; p += 16) {
        if (const std::uint64_t mask = mask_of(stops(p)); mask != 0) {
            return p + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
#endif
    for (; p < end; ++p) {
        if (bytes[p] >= 0x80 || bytes[p] == escapes[0] || bytes[p] == escapes[1] || bytes[p] == escapes[2]) return p;
    }
    return end;
}

}  // namespace

// Only automata without lookaround, whose transitions do not depend on the
// position, so that building one the text has not asked for yet is sound.
std::uint32_t LazyDfa::accelerate(DfaCache& cache, std::uint32_t row, std::uint32_t effect, std::size_t pos,
                                  std::string_view text) const {
    const std::size_t stride = cache.stride_;
    const auto state = static_cast<std::uint32_t>(row / stride);
    if (state >= cache.accel_tried_.size()) cache.accel_tried_.resize(cache.keys_.size(), false);
    if (cache.accel_tried_[state]) return row;
    cache.accel_tried_[state] = true;
    DfaCache::Key key = *cache.keys_[state];  // to find the state again after a clear
    const std::size_t clears = cache.clears_;
    // The escapes among the transitions built so far first, so that a
    // state with too many is left before anything is built for it.
    std::size_t known = 0;
    for (std::uint32_t b = 0; b < 0x80 && known <= 3; ++b) {
        const DfaCache::Entry e = cache.table_[row + low_class_[b]];
        known += e.effect != DfaCache::kUnbuilt && !(e.next == row && e.effect == effect);
    }
    if (known > 3) return row;
    std::array<unsigned char, 3> escapes{};
    std::size_t count = 0;
    for (std::uint32_t b = 0; b < 0x80; ++b) {
        const std::uint32_t cls = low_class_[b];
        if (cache.table_[row + cls].effect == DfaCache::kUnbuilt) {
            const auto built = build_transition(cache, state, cls, pos, text, nullptr);
            if (cache.clears_ != clears) {
                // Not tried again in this cache: it may clear at every build.
                const std::uint32_t again = cache.intern_state(std::move(key));
                cache.accel_tried_.assign(cache.keys_.size(), false);
                cache.accel_tried_[again] = true;
                return static_cast<std::uint32_t>(again * stride);
            }
            if (!built) return row;
        }
        const DfaCache::Entry e = cache.table_[row + cls];
        if (e.next == row && e.effect == effect) continue;
        if (count == escapes.size()) return row;
        escapes[count++] = static_cast<unsigned char>(b);
    }
    if (count == 0) escapes[count++] = 0x80;  // found anyway: every non-ASCII byte escapes
    while (count < escapes.size()) escapes[count++] = escapes[0];
    const auto index = static_cast<std::uint32_t>(cache.accels_.size());
    cache.accels_.push_back(DfaCache::Accel{escapes, effect});
    cache.bytes_ += sizeof(DfaCache::Accel);
    for (std::uint32_t cls = 0; cls < classes_; ++cls) {
        DfaCache::Entry& e = cache.table_[row + cls];
        if (e.next == row && e.effect == effect) e = DfaCache::Entry{0, DfaCache::kAccelerated | index};
    }
    return row;
}

template <bool kPolls, bool kEnds>
DfaOutcome LazyDfa::search(DfaCache& cache, std::string_view text, std::size_t from, const StartBytes* start_bytes,
                           bool first_accept, InterruptCheck* interrupts, SearchContext* context,
                           std::size_t* clean_from, DfaAhead* ahead) const {
    check(cache.owner_ == this, "LazyDfa::find: the cache belongs to another DFA");
    check(asked_looks_ == 0 || (context != nullptr && context->text().data() == text.data() &&
                                context->text().size() == text.size()),
          "LazyDfa::find: lookaround needs the search context of this text");
    cache.remaps_ = 0;
    DfaOutcome best;  // the best match so far
    if (from > text.size()) return best;  // no match begins beyond the text
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t len = text.size();
    const std::size_t stride = cache.stride_;
    // The start of each group of the current state: the first `alive`
    // entries of cache.starts_, which every effect's groups fit in.
    std::vector<std::size_t>& starts = cache.starts_;
    std::size_t alive = 0;
    // kEnds: the last accepting position, or kNone.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t last = kNone;
    // Entries that move the starts, for find_bounds.
    std::uint64_t remaps = 0;
    // The best match so far (kNone: none), kept here rather than in `best`,
    // which lies in the caller's memory: reading back fields just stored
    // one by one there would wait for the stores.
    std::size_t found_start = kNone, found_end = 0;

    const StartBytes* const given_bytes = start_bytes;
    // Rows below this offset leave the fast loop: the dead state always,
    // the empty kernels too when the text can be skipped from them.
    std::uint32_t fast_floor = 0;
    // The current state, as the offset of its row in the table.
    std::uint32_t row = 0;
    std::size_t pos = from;
    // The fast loop runs up to `stop`: the end of the text, or with an
    // interrupt armed the next poll, so it tests nothing more per byte. A
    // character that straddles `stop` is left to the slow path. A search
    // run on from a match's end keeps it: the polls follow the text the run
    // has moved over, not the few bytes past a match read twice.
    std::size_t poll_stop = kPolls ? std::min(len, pos + kDfaPollBytes) : len;
    // With the skip off, where it is tried again (kNone: never in this
    // search), kept in the cache, out of the loop's registers; `stop` is
    // the nearer of the two.
    std::size_t& retry_at = cache.skip_retry_at_;
    retry_at = kNone;
    std::size_t stop = poll_stop;
    // Where the skip stays off, the bytes left before it is tried again,
    // for the cache's next search.
    auto note_walk = [&]() __attribute__((always_inline)) {
        if (retry_at != kNone) cache.skip_retry_left_ = retry_at > pos ? retry_at - pos : 0;
    };
    // The setup of a search from `from`, again for each search run on.
    // This and the other lambdas that may be called from several places
    // are inlined: one left out of line would keep every local it reads,
    // the row and the position among them, in memory for the whole loop.
    auto begin = [&]() __attribute__((always_inline)) {
        cache.search_clears_ = 0;
        cache.last_clear_pos_ = from;
        start_bytes = given_bytes;
        retry_at = kNone;
        if (start_bytes != nullptr && cache.skip_off_) {
            if (cache.skip_retry_left_ > 0) {
                start_bytes = nullptr;
                retry_at = from + cache.skip_retry_left_;
            } else {
                cache.skip_off_ = false;
                cache.skip_retrying_ = true;
                cache.skip_runs_ = 0;
                cache.skip_bytes_ = 0;
            }
        }
        stop = std::min(poll_stop, retry_at);
        fast_floor = static_cast<std::uint32_t>((start_bytes != nullptr ? special_states_ : kFirstEmpty) * stride);
        row = empty_row(text, from, stride);
        pos = from;
    };
    begin();
    // States that loop on most bytes are skipped over (DfaCache::Accel).
    const bool accelerates = lookarounds_.empty() && cache.limits_.accelerate;

    // The answer, with where the search stopped reading, made in `best`,
    // which every return gives back (so it is built in the caller's place
    // instead of copied there).
    auto finish = [&] {
        cache.remaps_ = remaps;
        note_walk();
        best.stopped_at = pos;
        if constexpr (kEnds) {
            best.found = last != kNone;
            best.end = last;
        } else {
            if (found_start != kNone) {
                best.found = true;
                best.start = found_start;
                best.end = found_end;
            }
            if (alive > 0) best.live_start = starts.front();
        }
    };
    auto give_up = [&]() __attribute__((always_inline)) {
        cache.remaps_ = remaps;
        note_walk();
        if constexpr (kEnds) {
            best = DfaOutcome{.gave_up = true, .resume_from = from};
        } else {
            best = DfaOutcome{.gave_up = true, .resume_from = alive == 0 ? pos : starts.front()};
        }
    };
    // Applies a transition's effect at pos; true when the search is over
    // (existence only, and a match was found).
    auto apply = [&](std::uint32_t effect_id) {
        const DfaCache::Effect& effect = cache.effects_[effect_id & ~DfaCache::kEffectBits];
        if (effect.accept != kNoGroup) {
            const std::size_t s = effect.accept == kNewGroup ? pos : starts[static_cast<std::size_t>(effect.accept)];
            if (s <= found_start) {
                found_start = s;
                found_end = pos;
            }
            if (first_accept) return true;
        }
        if (!effect.keeps_starts) {
            ++remaps;
            // Groups keep their order and the new one comes last, so each
            // source index is at least its destination: in place is safe.
            std::size_t* at = starts.data() + effect.unmoved;
            for (const std::uint32_t f : effect.from) *at++ = starts[f];
            if (effect.appends) *at = pos;
            alive = effect.groups;
        }
        return false;
    };
    // Takes an entry's effect at pos: with the starts kept, applies it;
    // reading ends only, notes an accept and counts the entries that would
    // have moved the starts. True when the search is over.
    auto take = [&](const DfaCache::Entry& e) {
        if constexpr (kEnds) {
            if ((e.effect & DfaCache::kAccepts) != 0) last = pos;
            remaps += (e.effect & DfaCache::kRemaps) != 0;
            return false;
        } else {
            return e.effect != 0 && apply(e.effect);
        }
    };

    // A search that found a match, run ahead for a find_all: the next one
    // begins where the walk resumes, its outcome kept in `ahead` (see
    // DfaAhead for when the run stops). True when it has begun.
    auto run_on = [&](bool died) __attribute__((always_inline)) {
        if constexpr (kEnds) {
            return false;
        } else {
            if (ahead == nullptr || found_start == kNone || ahead->searches.size() + 1 >= ahead->limit) {
                return false;
            }
            std::size_t next = found_end;  // as resumes_at
            if (found_end == found_start) next = found_end < len ? next_boundary(text, found_end) : len + 1;
            if (next > len) return false;
            const std::uint64_t overscan = ahead->overscan + (pos - found_end);
            if (overscan >= ahead->after && overscan - ahead->after >= 4 * std::uint64_t{next - ahead->first_from}) {
                return false;
            }
            ahead->overscan = overscan;
            cache.remaps_ = remaps;
            ahead->searches.push_back({from, DfaOutcome{.found = true,
                                                        .start = found_start,
                                                        .end = found_end,
                                                        .stopped_at = pos,
                                                        .died = died,
                                                        .live_start = alive > 0 ? starts.front() : kNone}});
            count_tracked(cache, from, ahead->searches.back().outcome);
            note_walk();
            found_start = kNone;
            found_end = 0;
            alive = 0;
            remaps = 0;
            from = next;
            begin();
            return true;
        }
    };

    // One search a round: it ends at the dead state or the end of the
    // text (the other ends return at once), and run ahead the next begins.
    while (true) {
        bool died = false;
        while (true) {
            if constexpr (kPolls) {
                if (pos >= poll_stop && pos < len) {
                    interrupts->poll();
                    poll_stop = std::min(len, pos + kDfaPollBytes);
                    stop = std::min(poll_stop, retry_at);
                }
            }
            if (pos >= retry_at) {
                // Skipping again, and counting whether it pays.
                retry_at = kNone;
                stop = poll_stop;
                start_bytes = given_bytes;
                cache.skip_off_ = false;
                cache.skip_retrying_ = true;
                cache.skip_runs_ = 0;
                cache.skip_bytes_ = 0;
                fast_floor = static_cast<std::uint32_t>(special_states_ * stride);
            }
            // Well-formed characters of up to three bytes through transitions
            // already built that reach an ordinary state.
            const DfaCache::Entry* table = cache.table_.data();
            const std::uint16_t* low = low_class_.data();
            while (pos < stop && row >= fast_floor) {
                const unsigned char b = bytes[pos];
                std::uint32_t c;
                std::size_t w;
                if (b < 0x80) {
                    c = low[b];
                    w = 1;
                } else if (b >= 0xC2 && b < 0xE0 && pos + 1 < stop && (bytes[pos + 1] & 0xC0) == 0x80) {
                    c = low[((b & 0x1Fu) << 6) | (bytes[pos + 1] & 0x3Fu)];
                    w = 2;
                } else if (b >= 0xE0 && b < 0xF0 && pos + 2 < stop && (bytes[pos + 1] & 0xC0) == 0x80 &&
                           (bytes[pos + 2] & 0xC0) == 0x80) {
                    const std::uint32_t cp = ((b & 0x0Fu) << 12) | ((bytes[pos + 1] & 0x3Fu) << 6) | (bytes[pos + 2] & 0x3Fu);
                    if (cp < kLowTable) break;  // an overlong form: the slow path decides
                    c = block_class_[cp >> kBlockBits];
                    if (c == kMixedBlock) c = class_of(cp);
                    w = 3;
                } else {
                    break;
                }
                const DfaCache::Entry e = table[row + c];
                if (e.next < fast_floor) {
                    // Not built, the dead state, or an empty kernel to skip
                    // from: the slow path's, but a built step to the dead state,
                    // the end of most searches, which is taken here as it would
                    // take it.
                    if (e.next == kDead && (e.effect & DfaCache::kBranch) == 0) {
                        if (take(e)) {
                            finish();
                            return best;
                        }
                        row = kDead;
                        pos += w;
                    }
                    break;
                }
                if (take(e)) {
                    finish();
                    return best;
                }
                row = e.next;
                pos += w;
            }
            if (row == kDead) {
                died = true;
                break;
            }
            if (row < special_states_ * stride && start_bytes != nullptr) {
                // Nothing alive and nothing found: jump to where a match may begin.
                std::size_t p = pos;
                if (start_bytes->literals != nullptr) {
                    const auto hit = start_bytes->literals->find(text, p);
                    p = hit ? hit->start : len;
                } else if (start_bytes->pair != nullptr) {
                    p = start_bytes->pair->next(bytes, p, len);
                } else if (start_bytes->only >= 0) {
                    const void* hit = p < len ? std::memchr(bytes + p, start_bytes->only, len - p) : nullptr;
                    p = hit != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes) : len;
                } else if (start_bytes->few_count > 0) {
                    p = find_one_of_three(bytes, p, len, start_bytes->few);
                } else {
                    while (p < len && !start_bytes->bytes[bytes[p]]) ++p;
                }
                if (p >= len) {
                    finish();
                    return best;
                }
                ++cache.skip_runs_;
                cache.skip_bytes_ += p - pos;
                if (cache.skip_runs_ == kSkipWindow) {
                    const std::size_t base = std::max<std::size_t>(cache.limits_.skip_retry_bytes, 1);
                    if (cache.skip_bytes_ < kSkipWindow * kSkipMinAverage) {
                        cache.skip_off_ = true;
                        start_bytes = nullptr;
                        fast_floor = static_cast<std::uint32_t>(kFirstEmpty * stride);
                        cache.skip_retry_window_ = cache.skip_retrying_
                                                       ? std::min(2 * cache.skip_retry_window_, 256 * base)
                                                       : base;
                        retry_at = p + cache.skip_retry_window_;
                        stop = std::min(poll_stop, retry_at);
                    }
                    cache.skip_retrying_ = false;
                    cache.skip_runs_ = 0;
                    cache.skip_bytes_ = 0;
                }
                if (p != pos) {
                    pos = p;
                    row = empty_row(text, pos, stride);
                    // The text skipped was never read: the reverse reading stops here.
                    if constexpr (kEnds) *clean_from = pos;
                }
            }
            std::uint32_t cls = classes_;
            std::size_t width = 0;
            if (pos < len) {
                if (bytes[pos] < 0x80) {
                    cls = low_class_[bytes[pos]];
                    width = 1;
                } else {
                    const Decoded d = decode_utf8(text, pos);
                    // Only invalid UTF-8 gets here: a character whose code point
                    // and bytes disagree on being a line feed or a word character.
                    if (d.c < 0x80 || bytes[pos + d.len - 1] < 0x80) {
                        give_up();
                        return best;
                    }
                    if constexpr (kEnds) {
                        if (!whole_character(bytes, pos, d)) {
                            give_up();
                            return best;
                        }
                    }
                    cls = class_of(d.c);
                    width = d.len;
                }
            }
            DfaCache::Entry e = cache.table_[row + cls];
            if (e.effect == DfaCache::kUnbuilt) {
                const auto built = build_transition(cache, static_cast<std::uint32_t>(row / stride), cls, pos, text, context);
                if (!built) {
                    give_up();
                    return best;
                }
                e = *built;
            } else if ((e.effect & DfaCache::kAccelerated) == DfaCache::kAccelerated) {
                // The self-loop of an accelerated state: over every byte up to
                // the next escape at once, then one step on the last of them.
                const DfaCache::Accel& accel = cache.accels_[e.effect & ~DfaCache::kAccelerated];
                e = DfaCache::Entry{row, accel.effect};
                if (width == 1 && !first_accept) {
                    // Up to the next poll (the character at pos may lie on it).
                    pos = find_escape(bytes, pos + 1, std::max(stop, pos + 1), accel.escapes) - 1;
                }
            } else if ((e.effect & DfaCache::kBranch) != 0) {
                // The lookarounds met here decide: the slot of their truths.
                const std::uint32_t branch = e.effect & ~DfaCache::kBranch;
                const std::uint32_t slot = truths(cache.branches_[branch].looks, text, pos, *context);
                e = cache.branches_[branch].slots[slot];
                if (e.effect == DfaCache::kUnbuilt) {
                    const auto built = build_slot(cache, static_cast<std::uint32_t>(row / stride), cls, branch, slot, pos);
                    if (!built) {
                        give_up();
                        return best;
                    }
                    e = *built;
                }
            }
            if (take(e)) {
                finish();
                return best;
            }
            if (pos == len) break;
            const std::uint32_t was = row;
            row = e.next;
            pos += width;
            if (row == was && accelerates && row >= special_states_ * stride && (e.effect & DfaCache::kRemaps) == 0 &&
                !first_accept) {
                const std::size_t state = row / stride;
                if (state >= cache.accel_tried_.size() || !cache.accel_tried_[state]) {
                    row = accelerate(cache, row, e.effect, pos, text);
                }
            }
        }
        if (run_on(died)) continue;
        finish();
        best.died = died;
        return best;
    }
}

}  // namespace quarn
