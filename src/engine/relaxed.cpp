// The relaxation's searches; see relaxed.h.

#include "engine/relaxed.h"

#include <vector>

#include "engine/search.h"

namespace quarn {

RelaxedFilters::RelaxedFilters(const Nfa& root) {
    std::vector<const Nfa*> todo{&root};
    while (!todo.empty()) {
        const Nfa* nfa = todo.back();
        todo.pop_back();
        // Bodies are filtered only where they hold backreferences; the
        // pattern itself for lookaround too.
        const auto& relaxed = nfa->info.relaxation;
        if (relaxed && (nfa == &root || nfa->info.has_backrefs)) {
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

const Regex* RelaxedFilters::of(const Nfa& nfa) const {
    if (!nfa.info.relaxation) return nullptr;
    const auto it = regexes_.find(nfa.info.relaxation.get());
    return it == regexes_.end() ? nullptr : it->second.get();
}

RelaxedStarts::RelaxedStarts(const Regex& relaxed, std::string_view text)
    : search_(std::make_unique<PlannedSearch>(relaxed, text)) {}

RelaxedStarts::~RelaxedStarts() = default;

std::optional<std::pair<std::size_t, std::size_t>> RelaxedStarts::next(std::size_t from) {
    const bool known = asked_ != static_cast<std::size_t>(-1) && asked_ <= from && (!answer_ || from <= answer_->first);
    if (!known) {
        asked_ = from;
        answer_.reset();
        if (const auto m = search_->find_at(from, Want::Bounds)) answer_ = std::pair{m->start, m->end};
    }
    return answer_;
}

}  // namespace quarn
