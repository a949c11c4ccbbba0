// OnePassProgram: the trees of a one-pass automaton and the walk that
// replays them; see one_pass.h for why the walk gives the exact captures.

#include "engine/one_pass.h"

#include <algorithm>
#include <limits>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/closure.h"
#include "engine/simulator.h"
#include "engine/taken_chars.h"
#include "unicode/utf8.h"

namespace quarn {
namespace {

// Past these the tables cost more than the simulation they replace.
constexpr std::size_t kMaxNodes = std::size_t{1} << 18;
constexpr std::size_t kMaxSteps = std::size_t{1} << 18;  // trees x character classes
constexpr std::size_t kMaxOps = std::size_t{1} << 22;
// Entries of the pair rows, 16 bytes each.
constexpr std::size_t kMaxPairEntries = std::size_t{1} << 16;

// "U+0066" for f.
std::string code_point(std::uint32_t c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    // Hex digits are put in front, lowest first, and padded to at least four: 0x66 gives "6",
    // "66", "066", "0066". Zero gives "0000", and 0x1F600 runs on to five digits.
    for (; c != 0 || digits.size() < 4; c >>= 4) digits.insert(digits.begin(), kHex[c & 15]);
    return "U+" + digits;
}

}  // namespace

std::expected<OnePassProgram, std::string> OnePassProgram::build(const Nfa& nfa, Strides strides) {
    if (nfa.info.has_backrefs) return std::unexpected("backreferences");
    OnePassProgram p;
    p.group_count_ = nfa.group_count;
    p.tree_of_.assign(nfa.states.size(), -1);
    StateSet seen(nfa.states.size());
    p.compute_char_classes(nfa);
    std::vector<std::size_t> roots{nfa.start};
    p.tree_of_[nfa.start] = 0;
    std::vector<std::int32_t> stack;
    for (std::size_t r = 0; r < roots.size(); ++r) {
        if ((p.trees_.size() + 1) * p.class_count_ > kMaxSteps) {
            return std::unexpected("more than " + std::to_string(kMaxSteps / p.class_count_) + " roots");
        }
        Tree tree;
        tree.moves_begin = static_cast<std::uint32_t>(p.moves_.size());
        seen.clear();
        seen.insert(roots[r]);
        p.nodes_.push_back(Node{static_cast<std::uint32_t>(roots[r]), -1});
        stack.assign(1, static_cast<std::int32_t>(p.nodes_.size() - 1));
        while (!stack.empty()) {
            const std::int32_t n = stack.back();
            stack.pop_back();
            const std::size_t s = p.nodes_[n].state;
            if (s == nfa.accept) tree.accept = n;
            const auto& transitions = nfa.states[s].transitions;
            for (std::size_t i = 0; i < transitions.size(); ++i) {
                const auto& [t, target] = transitions[i];
                if (is_consuming(t)) {
                    p.moves_.push_back(Move{n, static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(i),
                                            static_cast<std::uint32_t>(target)});
                    if (p.tree_of_[target] < 0) {
                        p.tree_of_[target] = static_cast<std::int32_t>(roots.size());
                        roots.push_back(target);
                    }
                    continue;
                }
                if (!seen.insert(target)) {
                    return std::unexpected("a closure reaches state " + std::to_string(target) + " by two paths");
                }
                if (p.nodes_.size() == kMaxNodes) {
                    return std::unexpected("closures larger than " + std::to_string(kMaxNodes) + " states in all");
                }
                Node child{static_cast<std::uint32_t>(target), n};
                if (const auto* g = std::get_if<Transition::GroupStart>(&t.kind)) {
                    child.mark = Mark::Start;
                    child.group = g->group;
                } else if (const auto* g = std::get_if<Transition::GroupEnd>(&t.kind)) {
                    child.mark = Mark::End;
                    child.group = g->group;
                } else if (!std::holds_alternative<Transition::Epsilon>(t.kind)) {
                    child.assertion = static_cast<std::int32_t>(i);
                    if (std::holds_alternative<Transition::StartAnchor>(t.kind)) child.anchor = Node::Anchor::Start;
                    if (std::holds_alternative<Transition::EndAnchor>(t.kind)) child.anchor = Node::Anchor::End;
                }
                child.conditional = p.nodes_[n].conditional || child.assertion >= 0;
                p.nodes_.push_back(child);
                stack.push_back(static_cast<std::int32_t>(p.nodes_.size() - 1));
            }
        }
        tree.moves_end = static_cast<std::uint32_t>(p.moves_.size());
        for (std::uint32_t m = tree.moves_begin; m < tree.moves_end; ++m) {
            p.append_ops(p.moves_[m].node, p.moves_[m].ops_begin, p.moves_[m].ops_end);
        }
        if (tree.accept >= 0) p.append_ops(tree.accept, tree.accept_ops_begin, tree.accept_ops_end);
        if (p.ops_.size() > kMaxOps) return std::unexpected("group marks on more than " + std::to_string(kMaxOps) + " paths in all");

        // No character may be taken by two moves of one tree.
        const std::size_t table = p.steps_.size();
        p.steps_.resize(table + p.class_count_);
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> taken;  // lo, hi, move
        for (std::uint32_t m = tree.moves_begin; m < tree.moves_end; ++m) {
            const Transition& t = nfa.states[p.moves_[m].state].transitions[p.moves_[m].transition].first;
            for (const auto& [lo, hi] : taken_chars(nfa, t)) taken.emplace_back(lo, hi, m);
        }
        std::sort(taken.begin(), taken.end());
        for (std::size_t i = 1; i < taken.size(); ++i) {
            if (std::get<0>(taken[i]) <= std::get<1>(taken[i - 1])) {
                return std::unexpected("two transitions of one closure take " + code_point(std::get<0>(taken[i])));
            }
        }
        for (const auto& [lo, hi, m] : taken) {
            const Move& move = p.moves_[m];
            const Step step{p.tree_of_[move.target], p.nodes_[move.node].conditional ? move.node : -1,
                            move.ops_begin, move.ops_end};
            for (std::uint32_t c = lo; c <= std::min<std::uint32_t>(hi, 255); ++c) p.steps_[table + p.char_class_[c]] = step;
        }
        p.trees_.push_back(tree);
    }
    // A child comes after its parent.
    p.path_kinds_.assign(p.nodes_.size(), 0);
    for (std::size_t n = 0; n < p.nodes_.size(); ++n) {
        const Node& x = p.nodes_[n];
        std::uint8_t kinds = x.parent >= 0 ? p.path_kinds_[x.parent] : 0;
        if (x.assertion >= 0) {
            kinds |= x.anchor == Node::Anchor::Start ? kPathStart
                     : x.anchor == Node::Anchor::End ? kPathEnd
                                                       : kPathOther;
        }
        p.path_kinds_[n] = kinds;
    }
    p.compute_groups_ahead();
    p.compute_fast_table(nfa, strides);
    return p;
}

// Marks each character at which some range starts or has just ended, then numbers the stretches
// between marks. With a-z as the only range the marks are 0, 10, 11, 97 and 123, which gives
// classes 0 to 4: 0-9, the line feed, 11-96, a-z and 123-255. The array has 257 entries because a
// range ending at 255 marks 256.
void OnePassProgram::compute_char_classes(const Nfa& nfa) {
    // Characters below 256 between the same bounds of every consuming
    // transition's ranges are taken alike by all of them.
    std::array<bool, 257> bound{};
    bound[0] = true;
    // A line end alone: where "$" may hold in a multi-line pattern.
    bound['\n'] = true;
    bound['\n' + 1] = true;
    for (const State& state : nfa.states) {
        for (const auto& [t, target] : state.transitions) {
            if (!is_consuming(t)) continue;
            for (const auto& [lo, hi] : taken_chars(nfa, t)) {
                if (lo < 256) bound[lo] = true;
                if (hi < 256) bound[hi + 1] = true;
            }
        }
    }
    std::uint32_t k = 0;
    for (std::uint32_t c = 0; c < 256; ++c) {
        if (c > 0 && bound[c]) ++k;
        char_class_[c] = static_cast<std::uint16_t>(k);
    }
    class_count_ = k + 1;
}

void OnePassProgram::compute_fast_table(const Nfa& nfa, Strides mode) {
    const bool strides = mode != Strides::Off;
    always_pairs_ = mode == Strides::Always;
    // One column per class, and one past them for the bytes above 0x7f.
    columns_ = class_count_ + 1;
    std::array<std::uint32_t, 256> column{};
    for (std::uint32_t b = 0; b < 256; ++b) column[b] = b < 0x80 ? char_class_[b] : class_count_;
    // Pairs only while their rows stay small.
    const bool pairs = strides && trees_.size() * columns_ * columns_ <= kMaxPairEntries;
    constexpr std::uint32_t kEntry = sizeof(FastEntry);
    const std::uint32_t row_bytes = columns_ * kEntry;
    const std::uint32_t pair_row_bytes = columns_ * columns_ * kEntry;
    row_inverse_ = ((std::uint64_t{1} << 32) + row_bytes - 1) / row_bytes;
    for (std::uint32_t b = 0; b < 256; ++b) {
        single_[b] = column[b] * kEntry;
        pair_first_[b] = column[b] * columns_ * kEntry;
        pair_second_[b] = column[b] * kEntry;
    }
    fast_.assign(trees_.size() * columns_, FastEntry{});
    pairs_.assign(pairs ? trees_.size() * columns_ * columns_ : 0, FastEntry{});
    const auto row_of = [&](std::size_t t) { return fast_.data() + t * columns_; };
    const auto single = [&](std::size_t t, std::uint32_t k) -> FastEntry& { return row_of(t)[k]; };
    for (std::size_t t = 0; t < trees_.size(); ++t) {
        // A tree that may accept is stepped on plainly only where its
        // accept cannot hold: its path has only end anchors, which hold at
        // the end of the text (never read here) and, multi-line, before a
        // line end. Elsewhere its steps are careful ones.
        bool accept_may_hold = false;
        if (trees_[t].accept >= 0) {
            const std::uint8_t kinds = path_kinds_[trees_[t].accept];
            accept_may_hold = kinds != kPathEnd;
        }
        for (std::uint32_t k = 0; k < class_count_; ++k) {
            const Step& st = steps_[t * class_count_ + k];
            if (st.next_tree < 0) continue;
            FastEntry& e = single(t, k);
            e.next = row_of(static_cast<std::size_t>(st.next_tree));
            e.other = static_cast<std::uint32_t>(st.next_tree) * pair_row_bytes;
            e.careful = 1;
            const bool line_end = k == char_class_['\n'] && nfa.multiline;
            if (st.check_node >= 0 || accept_may_hold || (trees_[t].accept >= 0 && line_end)) continue;
            // 255: no mark; else the smallest group marked, 254 for any
            // above (a walk placing more than 254 groups takes every step
            // with a mark carefully).
            std::uint32_t first = 255;
            for (std::uint32_t i = st.ops_begin; i < st.ops_end; ++i) first = std::min(first, ops_[i].slot / 2 + 1);
            e.group = static_cast<std::uint8_t>(std::min<std::uint32_t>(first, st.ops_begin == st.ops_end ? 255 : 254));
        }
    }
    // Trees that step on every ASCII byte but a few plainly back to
    // themselves, the few shared by all of them (three at most, the first
    // trees first): their runs are skipped. A plain step into one of them is
    // followed by the skip, since most runs in a loop that a field enters
    // end within its first bytes, where the mask of the exits answers at
    // once; the table steps are then over the exits only.
    std::vector<bool> loop(trees_.size(), false);
    std::array<bool, 128> exit{};
    std::uint32_t exit_count = 0;
    for (std::size_t t = 0; t < trees_.size() && strides; ++t) {
        const FastEntry* const self = row_of(t);
        std::array<bool, 128> with = exit;
        std::uint32_t count = exit_count;
        for (std::uint32_t b = 0; b < 128 && count <= 3; ++b) {
            const FastEntry& e = single(t, column[b]);
            if ((e.group == 255 && e.next == self) || with[b]) continue;
            with[b] = true;
            ++count;
        }
        if (count > 3 || count == 0) continue;
        loop[t] = true;
        exit = with;
        exit_count = count;
    }
    std::array<unsigned char, 3> exits{};
    std::uint32_t n = 0;
    for (std::uint32_t b = 0; b < 128; ++b) {
        if (exit[b]) exits[n++] = static_cast<unsigned char>(b);
    }
    for (std::uint32_t i = n; i < 3; ++i) exits[i] = n > 0 ? exits[0] : 0x80;
    for (std::size_t i = 0; i < 3; ++i) exit_splat_[i].fill(exits[i]);
    for (std::uint32_t b = 0; b < 256; ++b) is_exit_[b] = b >= 0x80 || exit[b];
    for (std::size_t t = 0; t < trees_.size(); ++t) {
        for (std::uint32_t k = 0; k < class_count_; ++k) {
            FastEntry& e = single(t, k);
            if (e.group != 0 && e.next != nullptr && loop[tree_of_row(e.next)]) e.loop = 1;
        }
    }
    // A pair is its two steps, the second from the tree the first leads
    // to, when both are fast.
    for (std::size_t t = 0; t < trees_.size() && pairs; ++t) {
        for (std::uint32_t k0 = 0; k0 < columns_; ++k0) {
            const FastEntry first = single(t, k0);
            if (first.group == 0) continue;
            for (std::uint32_t k1 = 0; k1 < columns_; ++k1) {
                const FastEntry second = first.next[k1];
                if (second.group == 0) continue;
                const std::uint32_t to = tree_of_row(second.next);
                pairs_[(t * columns_ + k0) * columns_ + k1] =
                    FastEntry{pairs_.data() + std::size_t{to} * columns_ * columns_, to * row_bytes,
                              std::min(first.group, second.group), second.loop};
            }
        }
    }
    // By number of groups placed: how many trees have a step writing one
    // of them.
    std::vector<std::uint32_t> first_marked(trees_.size(), group_count_);
    for (std::size_t t = 0; t < trees_.size(); ++t) {
        for (std::uint32_t k = 0; k < class_count_; ++k) {
            const Step& st = steps_[t * class_count_ + k];
            for (std::uint32_t i = st.ops_begin; i < st.ops_end; ++i) {
                first_marked[t] = std::min(first_marked[t], ops_[i].slot / 2 + 1);
            }
        }
    }
    marking_trees_.assign(group_count_ + 1, 0);
    for (const std::uint32_t g : first_marked) {
        if (g < group_count_) ++marking_trees_[g + 1];
    }
    for (std::size_t g = 1; g < marking_trees_.size(); ++g) marking_trees_[g] += marking_trees_[g - 1];
    // One test in the hot loops: a loop's step or one writing a group
    // placed or not plain is below `least`.
    for (FastEntry& e : fast_) e.key = e.loop != 0 ? 0 : e.group;
    for (FastEntry& e : pairs_) e.key = e.loop != 0 ? 0 : e.group;
    strides_ = pairs || std::find(loop.begin(), loop.end(), true) != loop.end();
}

std::uint64_t OnePassProgram::exit_mask(const unsigned char* data, std::size_t base, std::size_t stop) const {
#if defined(__SSE2__)
    if (base + 64 <= stop) {
        const __m128i e0 = _mm_load_si128(reinterpret_cast<const __m128i*>(exit_splat_[0].data()));
        const __m128i e1 = _mm_load_si128(reinterpret_cast<const __m128i*>(exit_splat_[1].data()));
        const __m128i e2 = _mm_load_si128(reinterpret_cast<const __m128i*>(exit_splat_[2].data()));
        const auto block = [&](std::size_t at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            // The sign bit of v marks a byte above 0x7f.
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, e0), _mm_cmpeq_epi8(v, e1)),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, e2), v));
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit)));
        };
        return block(base) | block(base + 16) << 16 | block(base + 32) << 32 | block(base + 48) << 48;
    }
#endif
    const std::size_t n = std::min<std::size_t>(stop - base, 64);
    std::uint64_t mask = n == 64 ? 0 : ~std::uint64_t{0} << n;
    for (std::size_t i = 0; i < n; ++i) mask |= static_cast<std::uint64_t>(is_exit_[data[base + i]]) << i;
    return mask;
}

namespace {

// Keeps a value computed where it is, so that the compiler does not fold it
// into a longer chain of additions after a load.
inline void off_chain(std::size_t& value) {
#if defined(__GNUC__)
    asm("" : "+r"(value));
#endif
}

}  // namespace

template <class Careful>
inline std::size_t OnePassProgram::walk_fast(const unsigned char* data, std::size_t q, std::size_t stop,
                                             std::uint32_t least, std::uint32_t& tree, Careful&& careful) const {
    // Columns are byte offsets, so that a step's address is the row's
    // address plus one of them.
    const auto at = [](const FastEntry* row, std::size_t column) {
        return *reinterpret_cast<const FastEntry*>(reinterpret_cast<const char*>(row) + column);
    };
    // The tree's row of single steps, and of pairs; each entry leads to the
    // next row of its own kind and says where the other kind's is.
    const FastEntry* row = fast_.data() + std::size_t{tree} * columns_;
    // Pairs pay while the steps a walk must take one at a time are few:
    // where most trees write a group placed on some step (most groups
    // read, a few bytes between them), the walk goes a byte at a time.
    const std::uint32_t placed = least < 255 ? least : group_count_;
    const bool pairs = !pairs_.empty() && (always_pairs_ || marking_trees_[placed] * 4 <= trees_.size());
    const char* const singles = reinterpret_cast<const char*>(fast_.data());
    const char* const pair_rows = reinterpret_cast<const char*>(pairs_.data());
    const FastEntry* pair_row = pairs ? pairs_.data() + std::size_t{tree} * columns_ * columns_ : nullptr;
    // The exits over [base, base + 64), made on the first skip. A skip
    // depends on q and the mask only, not on the step just loaded, so it
    // overlaps that load.
    std::size_t base = 0;
    std::uint64_t mask = 0;
    bool masked = false;
    const auto skip = [&](std::size_t from) {
        for (;;) {
            if (masked && from - base < 64) {
                if (const std::uint64_t ahead = mask >> (from - base); ahead != 0) {
                    return from + static_cast<std::size_t>(__builtin_ctzll(ahead));
                }
                from = base + 64;
            }
            if (from >= stop) return stop;
            base = from;
            mask = exit_mask(data, base, stop);
            masked = true;
        }
    };
    // After a plain single step the pair from the next byte cannot be
    // taken: the pair the walk just broke off failed on that byte's step.
    bool single_next = false;
    for (;;) {
        if (pairs && !single_next) {
            // The last pair taken, whose `other` is the single row to go on
            // from; its address only, read once the pairs stop.
            const FastEntry* last = nullptr;
            while (q + 1 < stop) {
                std::size_t column = pair_first_[data[q]] + pair_second_[data[q + 1]];
                // The column first, so that the load adds it to the row.
                off_chain(column);
                const FastEntry* const at_pair =
                    reinterpret_cast<const FastEntry*>(reinterpret_cast<const char*>(pair_row) + column);
                const FastEntry e = *at_pair;
                if (e.key < least) {
                    if (e.loop == 0 || e.group < least) break;
                    pair_row = e.next;
                    last = at_pair;
                    q = skip(q + 2);
                    continue;
                }
                pair_row = e.next;
                last = at_pair;
                q += 2;
            }
            if (last != nullptr) row = reinterpret_cast<const FastEntry*>(singles + last->other);
        }
        single_next = false;
        if (q >= stop) break;
        std::size_t column = single_[data[q]];
        off_chain(column);
        const FastEntry e = at(row, column);
        if (e.key < least && e.group >= least) {
            // A loop's step.
            row = e.next;
            if (pairs) pair_row = reinterpret_cast<const FastEntry*>(pair_rows + e.other);
            q = skip(q + 1);
            continue;
        }
        if (e.group < least) {
            if (e.careful == 0) break;
            const Take take = careful(tree_of_row(row), data[q], q, e.group == 0);
            if (take == Take::No) break;
            row = e.next;
            if (pairs) pair_row = reinterpret_cast<const FastEntry*>(pair_rows + e.other);
            ++q;
            if (take == Take::LastOne) break;
            continue;
        }
        row = e.next;
        if (pairs) pair_row = reinterpret_cast<const FastEntry*>(pair_rows + e.other);
        ++q;
        single_next = true;
        continue;
    }
    tree = tree_of_row(row);
    return q;
}

// Starts from the smallest group marked on each tree's own paths, then passes minima back along
// the moves until a round changes nothing. Trees may lead to each other in circles, so one round
// is not enough in general; values only fall, so it ends. For trees 0 -> 1 -> 2 with group 1
// marked only in tree 2, the first round corrects tree 1, the second tree 0, and the third finds
// nothing to do.
void OnePassProgram::compute_groups_ahead() {
    const auto first_group = [&](std::uint32_t begin, std::uint32_t end) {
        std::uint32_t g = group_count_;
        for (std::uint32_t i = begin; i < end; ++i) g = std::min(g, ops_[i].slot / 2 + 1);
        return g;
    };
    first_group_ahead_.assign(trees_.size(), group_count_);
    for (std::size_t t = 0; t < trees_.size(); ++t) {
        const Tree& tree = trees_[t];
        std::uint32_t g = first_group(tree.accept_ops_begin, tree.accept_ops_end);
        for (std::uint32_t m = tree.moves_begin; m < tree.moves_end; ++m) {
            g = std::min(g, first_group(moves_[m].ops_begin, moves_[m].ops_end));
        }
        first_group_ahead_[t] = g;
    }
    // What a tree reaches, it reaches through its moves' targets.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t t = 0; t < trees_.size(); ++t) {
            for (std::uint32_t m = trees_[t].moves_begin; m < trees_[t].moves_end; ++m) {
                const std::uint32_t ahead = first_group_ahead_[tree_of_[moves_[m].target]];
                if (ahead < first_group_ahead_[t]) {
                    first_group_ahead_[t] = ahead;
                    changed = true;
                }
            }
        }
    }
}

// Tests the assertions from the node up towards the root, all at the same position because the
// path between them consumes nothing. The first that fails decides.
bool OnePassProgram::path_holds(const Nfa& nfa, SearchContext& context, std::int32_t node, std::size_t pos) const {
    for (std::int32_t n = node; n >= 0 && nodes_[n].conditional; n = nodes_[n].parent) {
        const Node& x = nodes_[n];
        if (x.assertion < 0) continue;
        // The anchors as zero_width_holds decides them.
        const std::string_view text = context.text();
        if (x.anchor == Node::Anchor::End) {
            // The size is compared first, so text[pos] is read only inside the text; the start
            // anchor below guards pos - 1 in the same way.
            if (pos != text.size() && !(nfa.multiline && text[pos] == '\n')) return false;
            continue;
        }
        if (x.anchor == Node::Anchor::Start) {
            if (pos != 0 && !(nfa.multiline && text[pos - 1] == '\n')) return false;
            continue;
        }
        const Transition& t = nfa.states[nodes_[x.parent].state].transitions[x.assertion].first;
        if (!zero_width_holds(nfa, context, t, pos)) return false;
    }
    return true;
}

inline bool OnePassProgram::holds(const Nfa& nfa, SearchContext& context, std::int32_t node, std::size_t pos) const {
    const std::uint8_t kinds = path_kinds_[node];
    if ((kinds & kPathOther) != 0) return path_holds(nfa, context, node, pos);
    const std::string_view text = context.text();
    if ((kinds & kPathStart) != 0 && pos != 0 && !(nfa.multiline && text[pos - 1] == '\n')) return false;
    if ((kinds & kPathEnd) != 0 && pos != text.size() && !(nfa.multiline && text[pos] == '\n')) return false;
    return true;
}

void OnePassProgram::append_ops(std::int32_t node, std::uint32_t& begin, std::uint32_t& end) {
    begin = static_cast<std::uint32_t>(ops_.size());
    for (std::int32_t n = node; n >= 0; n = nodes_[n].parent) {
        const Node& x = nodes_[n];
        if (x.mark == Mark::None || x.group == 0 || x.group >= group_count_) continue;
        ops_.push_back(Op{(x.group - 1) * 2, x.mark == Mark::Start});
    }
    std::reverse(ops_.begin() + begin, ops_.end());
    end = static_cast<std::uint32_t>(ops_.size());
    ops_first_group_.resize(end, 0);
    std::uint32_t first = group_count_;
    for (std::uint32_t i = begin; i < end; ++i) first = std::min(first, ops_[i].slot / 2 + 1);
    if (begin < end) ops_first_group_[begin] = first;
}

// A start also sets the end slot, so a group entered again forgets its former end. Group 2 opening
// at 5 writes slots 2 and 3 as 5, and closing at 8 turns slot 3 into 8. Slots from width on belong
// to groups the caller did not ask for.
void OnePassProgram::apply_ops(std::uint32_t begin, std::uint32_t end, std::size_t pos, std::size_t width,
                               std::vector<std::size_t>& slots) const {
    for (std::uint32_t i = begin; i < end; ++i) {
        const Op op = ops_[i];
        if (op.slot >= width) continue;
        if (op.start) {
            slots[op.slot] = pos;
            slots[op.slot + 1] = pos;
        } else if (slots[op.slot] != kNoPos) {
            slots[op.slot + 1] = pos;
        }
    }
}

void OnePassProgram::apply_ops_logged(std::uint32_t begin, std::uint32_t end, std::size_t pos, std::size_t width,
                                      std::vector<std::size_t>& slots,
                                      std::vector<std::pair<std::uint32_t, std::size_t>>& log) const {
    for (std::uint32_t i = begin; i < end; ++i) {
        const Op op = ops_[i];
        if (op.slot >= width) continue;
        if (op.start) {
            // The old values are saved before the write. A slot may be logged several times, so
            // the log has to be undone from back to front for the oldest value to win.
            log.emplace_back(op.slot, slots[op.slot]);
            log.emplace_back(op.slot + 1, slots[op.slot + 1]);
            slots[op.slot] = pos;
            slots[op.slot + 1] = pos;
        } else if (slots[op.slot] != kNoPos) {
            log.emplace_back(op.slot + 1, slots[op.slot + 1]);
            slots[op.slot + 1] = pos;
        }
    }
}

bool OnePassProgram::attempt(const Nfa& nfa, SearchContext& context, std::size_t start, Scratch& scratch,
                             std::size_t groups, std::size_t& walked, std::optional<Match>& out) const {
    const std::string_view text = context.text();
    walked = 0;
    if (start > text.size()) return false;
    const auto placed = static_cast<std::uint32_t>(std::min<std::size_t>(std::max<std::size_t>(groups, 1), group_count_));
    const std::size_t width = (placed - 1) * 2;
    auto& slots = scratch.slots;
    auto& log = scratch.since_accept;
    slots.assign(width, kNoPos);
    log.clear();
    // The last accepting position and its tree. What the walk wrote before
    // it stays; what it wrote after is logged and undone when it dies, and
    // the accept's own marks are written then (they are on no path on).
    std::size_t last_end = kNoPos;
    std::uint32_t accept_tree = 0;
    const auto accept = [&](std::uint32_t at, std::size_t pos) {
        log.clear();
        last_end = pos;
        accept_tree = at;
    };
    // Marks of groups placed; none needs undoing before the first accept.
    const auto write = [&](std::uint32_t begin, std::uint32_t end, std::size_t pos) {
        if (begin == end || ops_first_group_[begin] >= placed) return;
        if (last_end == kNoPos) apply_ops(begin, end, pos, width, slots);
        else apply_ops_logged(begin, end, pos, width, slots, log);
    };
    std::uint32_t tree = static_cast<std::uint32_t>(tree_of_[nfa.start]);
    std::size_t pos = start;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    const std::uint32_t least = placed <= 254 ? placed : 255;
    for (;;) {
        // ASCII steps, table to table, the careful ones as the full step
        // below takes them.
        if (pos < size) {
            // With an interrupt installed, runs of a bounded length, each
            // charged when it ends (the full step goes on from there).
            const std::size_t stop =
                context.interrupts().armed() ? std::min(size, pos + kInterruptInterval) : size;
            const std::size_t q = walk_fast(
                data, pos, stop, least, tree, [&](std::uint32_t at, unsigned char b, std::size_t where, bool checked) {
                    const Step& st = steps_[at * class_count_ + char_class_[b]];
                    if (checked) {
                        const Tree& here = trees_[at];
                        if (here.accept >= 0 && holds(nfa, context, here.accept, where)) accept(at, where);
                        if (st.check_node >= 0 && !holds(nfa, context, st.check_node, where)) return Take::No;
                    }
                    write(st.ops_begin, st.ops_end, where);
                    return Take::Yes;
                });
            // One unit per byte walked, as the automaton engines charge one
            // per thread moved.
            context.charge(q - pos + 1);
            pos = q;
        }
        const Tree& here = trees_[tree];
        if (here.accept >= 0 && holds(nfa, context, here.accept, pos)) accept(tree, pos);
        if (pos >= size) break;
        const auto b = data[pos];
        const Decoded d = b < 0x80 ? Decoded{b, 1} : decode_utf8(text, pos);
        std::int32_t next_tree = -1;
        std::int32_t check = -1;
        std::uint32_t ops_begin = 0, ops_end = 0;
        if (d.c < 256) {
            const Step& step = steps_[static_cast<std::size_t>(tree) * class_count_ + char_class_[d.c]];
            next_tree = step.next_tree;
            check = step.check_node;
            ops_begin = step.ops_begin;
            ops_end = step.ops_end;
        } else {
            for (std::uint32_t i = here.moves_begin; i < here.moves_end; ++i) {
                const Move& move = moves_[i];
                if (consumes(nfa, nfa.states[move.state].transitions[move.transition].first, d.c)) {
                    next_tree = tree_of_[move.target];
                    check = nodes_[move.node].conditional ? move.node : -1;
                    ops_begin = move.ops_begin;
                    ops_end = move.ops_end;
                    break;
                }
            }
        }
        if (next_tree < 0 || (check >= 0 && !holds(nfa, context, check, pos))) break;
        write(ops_begin, ops_end, pos);
        tree = static_cast<std::uint32_t>(next_tree);
        pos += d.len;
        context.charge(1);
    }
    walked = pos - start;
    if (last_end == kNoPos) return false;
    for (auto it = log.rbegin(); it != log.rend(); ++it) slots[it->first] = it->second;
    const Tree& last = trees_[accept_tree];
    if (last.accept_ops_begin < last.accept_ops_end && ops_first_group_[last.accept_ops_begin] < placed) {
        apply_ops(last.accept_ops_begin, last.accept_ops_end, last_end, width, slots);
    }
    if (groups == 0) {
        out.emplace(std::vector<std::optional<std::pair<std::size_t, std::size_t>>>{}, start, last_end);
        return true;
    }
    Match& m = out.emplace(std::vector<std::optional<std::pair<std::size_t, std::size_t>>>(group_count_), start,
                           last_end);
    for (std::uint32_t g = 1; g < placed; ++g) {
        const std::size_t s = slots[(g - 1) * 2];
        if (s != kNoPos) m.captures[g] = std::pair{s, slots[(g - 1) * 2 + 1]};
    }
    return true;
}

std::optional<std::vector<std::optional<std::pair<std::size_t, std::size_t>>>> OnePassProgram::captures(
    const Nfa& nfa, SearchContext& context, std::size_t start, std::size_t end, Scratch& scratch,
    std::size_t groups, bool known_match) const {
    const std::string_view text = context.text();
    if (end > text.size() || start > end) return std::nullopt;
    const auto placed = static_cast<std::uint32_t>(std::min<std::size_t>(std::max<std::size_t>(groups, 1), group_count_));
    const std::size_t width = (placed - 1) * 2;
    scratch.slots.assign((group_count_ - 1) * 2, kNoPos);
    std::int32_t tree = tree_of_[nfa.start];
    std::size_t pos = start;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::uint32_t least = placed <= 254 ? placed : 255;
    // Only the accept at `end` matters: it is the last accepting position,
    // and the simulation reports the captures it holds there.
    while (pos < end) {
        if (known_match && first_group_ahead_[tree] >= placed) break;
        // ASCII steps, table to table, as the attempt takes them (the
        // accepts aside: only the one at `end` matters); runs of a bounded
        // length when an interrupt is installed, each charged when it ends.
        {
            const std::size_t stop = context.interrupts().armed() ? std::min(end, pos + kInterruptInterval) : end;
            auto at = static_cast<std::uint32_t>(tree);
            bool done = false;
            const std::size_t q = walk_fast(
                data, pos, stop, least, at, [&](std::uint32_t from, unsigned char b, std::size_t where, bool checked) {
                    const Step& st = steps_[from * class_count_ + char_class_[b]];
                    if (checked && st.check_node >= 0 && !holds(nfa, context, st.check_node, where)) return Take::No;
                    apply_ops(st.ops_begin, st.ops_end, where, width, scratch.slots);
                    // Known to match: no need to walk past the last mark placed.
                    done = known_match && first_group_ahead_[st.next_tree] >= placed;
                    return done ? Take::LastOne : Take::Yes;
                });
            context.charge(q - pos + 1);
            if (q != pos) {
                pos = q;
                tree = static_cast<std::int32_t>(at);
                if (done) break;
                continue;
            }
        }
        const auto b = data[pos];
        const Decoded d = b < 0x80 ? Decoded{b, 1} : decode_utf8(text, pos);
        context.charge(1);
        if (d.c < 256) {
            const Step& step = steps_[static_cast<std::size_t>(tree) * class_count_ + char_class_[d.c]];
            if (step.next_tree < 0) return std::nullopt;
            if (step.check_node >= 0 && !holds(nfa, context, step.check_node, pos)) return std::nullopt;
            apply_ops(step.ops_begin, step.ops_end, pos, width, scratch.slots);
            tree = step.next_tree;
            pos += d.len;
            continue;
        }
        std::int32_t m = -1;
        const Tree& here = trees_[tree];
        for (std::uint32_t i = here.moves_begin; i < here.moves_end && m < 0; ++i) {
            if (consumes(nfa, nfa.states[moves_[i].state].transitions[moves_[i].transition].first, d.c)) {
                m = static_cast<std::int32_t>(i);
            }
        }
        if (m < 0) return std::nullopt;
        const Move& move = moves_[m];
        if (nodes_[move.node].conditional && !holds(nfa, context, move.node, pos)) return std::nullopt;
        apply_ops(move.ops_begin, move.ops_end, pos, width, scratch.slots);
        tree = tree_of_[move.target];
        pos += d.len;
    }
    if (pos < end) {
        // Stopped early: the marks ahead write no group placed.
    } else {
        const Tree& last = trees_[tree];
        if (pos != end || last.accept < 0 || !holds(nfa, context, last.accept, pos)) return std::nullopt;
        apply_ops(last.accept_ops_begin, last.accept_ops_end, pos, width, scratch.slots);
    }
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> out(group_count_);
    for (std::uint32_t g = 1; g < placed; ++g) {
        const std::size_t s = scratch.slots[(g - 1) * 2];
        if (s != kNoPos) out[g] = std::pair{s, scratch.slots[(g - 1) * 2 + 1]};
    }
    return out;
}

}  // namespace quarn
