// The relaxation's searches; see relaxed.h.

#include "engine/relaxed.h"

#include <vector>

#include "engine/search.h"
#include "error/fault.h"

namespace quarn {

// Builds the Regexes that search relaxations, then answers start queries over one text with them.
// The constructor walks root and the lookaround bodies nested in it with an explicit stack,
// storing a Regex for each body that carries a relaxation. RelaxedStarts wraps a PlannedSearch
// over one such Regex and searches again only when its stored answer does not cover the question.
RelaxedFilters::RelaxedFilters(const Nfa& root, bool of_root) {
    if (of_root) {
        root_ = std::make_unique<Regex>(Regex::from_nfa(root.info.relaxation ? *root.info.relaxation : relax(root)));
    }
    std::vector<const Nfa*> todo{&root};
    while (!todo.empty()) {
        const Nfa* nfa = todo.back();
        todo.pop_back();
        // The root's own relaxation is left to root_, so of does not find it here.
        if (const auto& relaxed = nfa->info.relaxation; relaxed && nfa != &root) {
            regexes_.try_emplace(relaxed.get(), std::make_unique<Regex>(Regex::from_nfa(*relaxed)));
        }
        if (!nfa->info.has_lookaround) continue;
        for (const auto& state : nfa->states) {
            for (const auto& [t, target] : state.transitions) {
                if (const auto look = lookaround_of(t)) todo.push_back(look->body);
            }
        }
    }
}

const Regex& RelaxedFilters::root() const {
    check(root_ != nullptr, "RelaxedFilters::root: made without the pattern's own relaxation");
    return *root_;
}

const Regex* RelaxedFilters::of(const Nfa& body) const {
    if (!body.info.relaxation) return nullptr;
    const auto it = regexes_.find(body.info.relaxation.get());
    return it == regexes_.end() ? nullptr : it->second.get();
}

RelaxedStarts::RelaxedStarts(const Regex& relaxed, std::string_view text)
    : search_(std::make_unique<PlannedSearch>(relaxed, text)) {}

RelaxedStarts::~RelaxedStarts() = default;

std::optional<std::pair<std::size_t, std::size_t>> RelaxedStarts::next(std::size_t from) {
    // If asking from 3 gave 10..14, any from between 3 and 10 gets the same answer, while 11 needs
    // a new search. An absent answer holds for every later from as well.
    const bool known = asked_ != static_cast<std::size_t>(-1) && asked_ <= from && (!answer_ || from <= answer_->first);
    if (!known) {
        asked_ = from;
        answer_.reset();
        if (const auto m = search_->find_at(from, Want::Bounds)) answer_ = std::pair{m->start, m->end};
    }
    return answer_;
}

}  // namespace quarn
