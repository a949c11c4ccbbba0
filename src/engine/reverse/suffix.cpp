// reverse_suffix_start; see suffix.h.

#include "engine/reverse/suffix.h"

#include <algorithm>
#include <string>

#include "engine/dfa/pool.h"
#include "engine/interrupt.h"
#include "engine/simulator.h"
#include "engine/reverse/reverse_text.h"

namespace quarn {

SuffixStart reverse_suffix_start(const LiteralSearcher& literal, const Nfa& reversed, DfaPool* dfa,
                                 const SuffixFact& fact, std::string_view text, std::size_t from, bool walks,
                                 InterruptCheck* interrupts) {
    std::size_t floor = from;  // where the previous occurrence ends: runs read down to it first
    std::size_t read = 0;      // bytes before the occurrences the runs read, pieces read again included
    std::string back;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t p = from;;) {
        const auto hit = literal.find(text, p);
        if (!hit) return {SuffixStart::Outcome::None, 0, read, std::nullopt};
        if (walks && fact.ascii_run) {
            // The longest run of the class back from the occurrence is the
            // reversed automaton's answer; each byte read once per occurrence
            // that ends a match or has an empty run before it.
            const auto& run = *fact.ascii_run;
            const std::size_t s = walk_run(bytes, hit->start, from, text.size(), true, run, interrupts);
            read += hit->start - s;
            if (s < hit->start || fact.run_may_be_empty) {
                // The run goes on past the occurrence to r; an occurrence
                // starting at or before r ends a longer match from s.
                const std::size_t r = walk_run(bytes, hit->start, from, text.size(), false, run, interrupts);
                std::size_t end = hit->start + hit->len;
                const ByteChoice& first = fact.literal[0];
                for (std::size_t q = hit->start + 1; q <= r && text.size() - q >= hit->len; ++q) {
                    if (first.has(bytes[q]) && literal.occurs(0, text, q)) end = q + hit->len;
                }
                return {SuffixStart::Outcome::Found, s, read, end};
            }
            p = hit->start + 1;
            continue;
        }
        const std::size_t end = hit->start + hit->len;
        if (walks && fact.ascii_runs) {
            // Back over the run of S (at least one byte), then over T: the
            // smallest start. S-runs before different occurrences never
            // overlap (an occurrence begins outside S), and a T-run is read
            // only on the way to an answer.
            const auto& runs = *fact.ascii_runs;
            const std::size_t j = walk_run(bytes, hit->start, from, text.size(), true, runs.run, interrupts);
            const std::size_t s =
                j < hit->start ? walk_run(bytes, j, from, text.size(), true, runs.before, interrupts) : j;
            read += hit->start - s;
            if (j < hit->start && (s < j || runs.before_may_be_empty)) {
                return {SuffixStart::Outcome::Found, s, read, end};
            }
            p = hit->start + 1;
            continue;
        }
        const auto known_end = fact.shape == SuffixFact::Shape::Separator ? std::optional(end) : std::nullopt;
        // No match with its literal here starts below `bottom`.
        std::size_t bottom = from;
        if (fact.max_before && hit->start - from > *fact.max_before) {
            bottom = hit->start - *fact.max_before;
            while (bottom > from && (bytes[bottom] & 0xC0) == 0x80) --bottom;
        }
        std::size_t low = std::max(std::min(floor, hit->start), bottom);
        for (std::size_t piece = 24;; piece *= 8) {
            std::size_t at = end - low > piece ? end - piece : low;
            while (at > low && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
            // Past the allowance the runs would read the text before this
            // occurrence again and again (`b[a-z!]*[0-9]+!` on a long run of
            // letters before "1!1!1!"): the caller searches forward. A part
            // before the literal of bounded length bounds each run instead.
            if (at < hit->start) read += hit->start - at;
            if (!fact.max_before && read > kSuffixSlack + kSuffixRereads * (end - from)) {
                return {SuffixStart::Outcome::GaveUp, 0, read, std::nullopt};
            }
            reverse_characters(text, at, end, back);
            if (dfa != nullptr) {
                if (const LazyDfa* automaton = dfa->dfa(reversed)) {
                    auto cache = dfa->acquire();
                    const DfaOutcome outcome = automaton->find(*cache, back, 0, nullptr, false, interrupts);
                    dfa->release(std::move(cache));
                    // A match from the occurrence's end that died inside the piece.
                    if (!outcome.gave_up && outcome.found && outcome.start == 0 && (outcome.died || at == bottom)) {
                        return {SuffixStart::Outcome::Found, end - outcome.end, read, known_end};
                    }
                    // No match, and no thread of the run from the
                    // occurrence's end alive at the piece's far edge (or the
                    // piece reaches `bottom`): no match puts its literal here.
                    if (!outcome.gave_up && !outcome.found && (outcome.live_start != 0 || at == bottom)) break;
                }
            }
            SearchContext context(back);
            NfaSimulator sim(reversed, context);
            const auto m = sim.run(0, {.captures = false});
            // A run that died inside the piece never saw its far edge.
            if (sim.last_run_end().last_pos < back.size() || at == bottom) {
                if (m) return {SuffixStart::Outcome::Found, end - m->end, read, known_end};
                break;  // no match puts its literal here
            }
            // Alive at the previous occurrence's end: read on below it, as
            // far as a match can reach back, within the allowance.
            if (at == low) low = bottom;
        }
        floor = end;
        p = hit->start + 1;
    }
}

}  // namespace quarn
