// The relaxation's searches and its required bytes; see relaxed.h.

#include "engine/relaxed.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/literal/few_bytes.h"
#include "engine/longest.h"
#include "engine/search.h"
#include "engine/simulator.h"
#include "error/fault.h"
#include "unicode/ascii.h"

namespace quarn {
namespace {

// A set of ASCII characters, as a bit mask.
struct AsciiSet {
    std::uint64_t lo = 0, hi = 0;
    void add(std::uint32_t c) { (c < 64 ? lo : hi) |= std::uint64_t{1} << (c % 64); }
    [[nodiscard]] bool has(std::uint32_t c) const { return ((c < 64 ? lo : hi) >> (c % 64)) & 1; }
    [[nodiscard]] int size() const { return std::popcount(lo) + std::popcount(hi); }
    [[nodiscard]] bool within(const AsciiSet& o) const { return (lo & ~o.lo) == 0 && (hi & ~o.hi) == 0; }
    bool operator==(const AsciiSet&) const = default;
};

// The ASCII characters a consuming transition takes, when it takes no
// other character; nothing otherwise (".", a class reaching past ASCII).
// As the simulation decides it (consumes): the i flag folds ASCII letters
// only, and a class is its table, never folded.
std::optional<AsciiSet> ascii_only(const Nfa& nfa, const Transition& t) {
    AsciiSet set;
    if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
        if (ch->c >= 128) return std::nullopt;
        set.add(ch->c);
        if (nfa.case_insensitive) set.add(ascii_other_case(ch->c));
        return set;
    }
    if (const auto* k = std::get_if<Transition::Class>(&t.kind)) {
        if (!k->above.empty()) return std::nullopt;
        for (std::size_t i = 16; i < 32; ++i) {
            if (k->table[i] != 0) return std::nullopt;
        }
        for (std::uint32_t c = 0; c < 128; ++c) {
            if (class_contains(*k, c)) set.add(c);
        }
        return set;
    }
    return std::nullopt;
}

// Each transition's set (nothing for one that is not ASCII only or does
// not consume), by state and index.
using TransitionSets = std::vector<std::vector<std::optional<AsciiSet>>>;

// Whether every path from the start to the accepting state takes a
// transition that takes characters of `set` only.
bool every_path_reads(const Nfa& nfa, const TransitionSets& sets, const AsciiSet& set) {
    std::vector<bool> seen(nfa.states.size(), false);
    std::vector<std::size_t> stack{nfa.start};
    seen[nfa.start] = true;
    while (!stack.empty()) {
        const std::size_t s = stack.back();
        stack.pop_back();
        if (s == nfa.accept) return false;
        const auto& transitions = nfa.states[s].transitions;
        for (std::size_t i = 0; i < transitions.size(); ++i) {
            const std::size_t target = transitions[i].second;
            if (seen[target]) continue;
            if (const auto& taken = sets[s][i]; taken && taken->within(set)) continue;
            seen[target] = true;
            stack.push_back(target);
        }
    }
    return true;
}

// The candidates tried: the sets of the automaton's transitions, each once.
constexpr std::size_t kMaxCandidates = 64;

}  // namespace

std::optional<RequiredBytes> RequiredBytes::of(const Nfa& relaxed) {
    if (relaxed.info.has_backrefs || relaxed.info.has_lookaround || relaxed.start >= relaxed.states.size()) {
        return std::nullopt;
    }
    TransitionSets sets(relaxed.states.size());
    std::vector<AsciiSet> candidates;
    for (std::size_t s = 0; s < relaxed.states.size(); ++s) {
        for (const auto& [t, target] : relaxed.states[s].transitions) {
            const auto set = is_consuming(t) ? ascii_only(relaxed, t) : std::nullopt;
            sets[s].push_back(set);
            if (!set || set->size() == 0 || set->size() > 3 || candidates.size() == kMaxCandidates) continue;
            if (std::find(candidates.begin(), candidates.end(), *set) == candidates.end()) candidates.push_back(*set);
        }
    }
    // The fewest bytes first: the search is fastest for one.
    // Ties keep their order, by position rather than by std::stable_sort,
    // whose scratch buffer comes from a non-throwing allocation it quietly
    // does without: every allocation failure must surface as std::bad_alloc.
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return candidates[a].size() != candidates[b].size() ? candidates[a].size() < candidates[b].size() : a < b;
    });
    std::vector<AsciiSet> by_size;
    by_size.reserve(candidates.size());
    for (const std::size_t i : order) by_size.push_back(candidates[i]);
    candidates = std::move(by_size);
    for (const AsciiSet& set : candidates) {
        if (!every_path_reads(relaxed, sets, set)) continue;
        RequiredBytes out;
        for (std::uint32_t c = 0; c < 128; ++c) {
            if (set.has(c)) out.bytes[out.count++] = static_cast<unsigned char>(c);
        }
        return out;
    }
    return std::nullopt;
}

std::size_t RequiredBytes::next(std::string_view text, std::size_t pos) const {
    const std::size_t n = text.size();
    if (pos >= n) return n;
    if (count == 1) {
        const void* hit = std::memchr(text.data() + pos, bytes[0], n - pos);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : n;
    }
    // An unused place repeats the first byte.
    const std::array<unsigned char, 3> few{bytes[0], bytes[1], count > 2 ? bytes[2] : bytes[0]};
    return find_one_of_three(reinterpret_cast<const unsigned char*>(text.data()), pos, n, few);
}

RelaxedFilters::RelaxedFilters(const Nfa& root, bool of_root) {
    const auto make = [](const Nfa& relaxed) {
        Regex regex = Regex::from_nfa(relaxed);
        auto required = RequiredBytes::of(regex.nfa());
        return std::make_unique<Relaxation>(Relaxation{std::move(regex), required});
    };
    // A pattern without backreferences keeps no relaxation (BoundsScan's
    // starts for lookaround, when forced): it is made here, whatever its
    // size, as the plan has already chosen to use it.
    if (of_root) root_ = make(root.info.relaxation ? *root.info.relaxation : *relax(root, false));
    std::vector<const Nfa*> todo{&root};
    while (!todo.empty()) {
        const Nfa* nfa = todo.back();
        todo.pop_back();
        if (const auto& relaxed = nfa->info.relaxation; relaxed && nfa != &root) {
            if (!relaxations_.contains(relaxed.get())) relaxations_.emplace(relaxed.get(), make(*relaxed));
        }
        if (!nfa->info.has_lookaround) continue;
        for (const auto& state : nfa->states) {
            for (const auto& [t, target] : state.transitions) {
                if (const auto look = lookaround_of(t)) todo.push_back(look->body);
            }
        }
    }
}

const Relaxation& RelaxedFilters::root() const {
    check(root_ != nullptr, "RelaxedFilters::root: made without the pattern's own relaxation");
    return *root_;
}

const Relaxation* RelaxedFilters::of(const Nfa& body) const {
    if (!body.info.relaxation) return nullptr;
    const auto it = relaxations_.find(body.info.relaxation.get());
    return it == relaxations_.end() ? nullptr : it->second.get();
}

RelaxedStarts::RelaxedStarts(const Relaxation& relaxed, std::string_view text)
    : regex_(relaxed.regex), required_(relaxed.required), text_(text) {}

RelaxedStarts::~RelaxedStarts() = default;

void RelaxedStarts::find_required(std::size_t from) {
    required_from_ = from;
    required_at_ = required_->next(text_, from);
}

// Read again past this, plus four times the text moved over, and the
// backward pass takes over.
constexpr std::size_t kRereadAllowance = 4096;

bool RelaxedStarts::switch_to_longest(std::size_t from) {
    if (longest_) return from >= longest_from_;
    if (longest_refused_) return false;
    if (first_from_ == static_cast<std::size_t>(-1)) first_from_ = from;
    const std::size_t moved = from >= first_from_ ? from - first_from_ : 0;
    if (read_ < kRereadAllowance || read_ - kRereadAllowance < 4 * moved) return false;
    longest_context_ = std::make_unique<SearchContext>(text_);
    auto longest = LongestEnds::compute(regex_.nfa(), *longest_context_, from);
    if (!longest) {
        longest_refused_ = true;
        longest_context_.reset();
        return false;
    }
    longest_ = std::make_unique<LongestEnds>(std::move(*longest));
    longest_from_ = from;
    return true;
}

std::optional<std::pair<std::size_t, std::size_t>> RelaxedStarts::next(std::size_t from) {
    if (!may_begin(from)) return std::nullopt;
    const bool known = asked_ != static_cast<std::size_t>(-1) && asked_ <= from && (!answer_ || from <= answer_->first);
    if (!known) {
        asked_ = from;
        answer_.reset();
        if (switch_to_longest(from)) {
            answer_ = longest_->first_from(from);
        } else {
            if (!search_) search_ = std::make_unique<PlannedSearch>(regex_, text_);
            if (const auto m = search_->find_at(from, Want::Bounds)) answer_ = std::pair{m->start, m->end};
            // The search read at least up to the end it found.
            read_ += answer_ ? answer_->second - from : 0;
        }
    }
    return answer_;
}

}  // namespace quarn
