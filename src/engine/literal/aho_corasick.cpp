// AhoCorasick: many literals in one pass. The literals, their byte choices
// spelled out into plain texts, form a trie; failure links make it a DFA
// whose state after each byte is the longest trie path that is a suffix of
// the text read, over byte classes (bytes no literal tells apart share a
// column). Each state knows the longest literal that is a suffix of its
// path, so at each position the earliest start among the literals ending
// there is known.
//
// Leftmost-longest from that: the first literal seen ending gives a start;
// a literal ending later may start earlier, but only if it ends before that
// start plus the longest literal's length, so the scan goes on until then,
// taking an earlier start whenever one shows and a later end of the same
// start (at a later end the longest suffix literal starts at or before any
// other literal ending there, so a literal from the best start would be
// seen). It stops sooner when the state's depth (its trie path's length)
// no longer reaches back to the best start: then no literal from there or
// before is still going on. Linear: each byte is one table look-up.

#include <algorithm>
#include <deque>

#include "engine/literal/searcher.h"

namespace quarn {
namespace {

// More table entries than this and the automaton costs more than it saves.
constexpr std::size_t kMaxEntries = std::size_t{1} << AhoCorasick::kRowBits;
constexpr std::size_t kMaxTexts = 60'000;

// The plain texts a literal's choices allow, appended to out; false when
// there would be more than `room`.
bool spell_out(const Literal& l, std::vector<std::string>& out, std::size_t room) {
    std::vector<std::string> texts{""};
    for (const ByteChoice& c : l) {
        if (texts.size() * c.count > room) return false;
        std::vector<std::string> next;
        next.reserve(texts.size() * c.count);
        for (const std::string& t : texts) {
            for (std::uint8_t i = 0; i < c.count; ++i) next.push_back(t + static_cast<char>(c.bytes[i]));
        }
        texts = std::move(next);
    }
    out.insert(out.end(), texts.begin(), texts.end());
    return true;
}

}  // namespace

bool aho_corasick_fits(const LiteralSearcher& s) {
    // The same limits as plan_aho_corasick, in the same order: the count of
    // spelled-out texts, a byte left for class 0, then the table's entries.
    std::size_t texts = 0;
    std::size_t bytes = 0;
    std::array<bool, 256> used{};
    for (std::size_t i = 0; i < s.literals_.size(); ++i) {
        if (texts >= kMaxTexts) return false;
        const Literal& l = s.literals_[i];
        std::size_t spelled = 1;
        if (s.plain_[i].empty()) {
            const std::size_t room = kMaxTexts - texts;
            for (const ByteChoice& c : l) {
                if (spelled * c.count > room) return false;
                spelled *= c.count;
            }
        }
        texts += spelled;
        bytes += spelled * l.size();
        for (const ByteChoice& c : l) {
            // Every choice's bytes show in some spelled text, unless another
            // offset allows none and there is no text at all.
            if (spelled == 0) break;
            for (std::uint8_t k = 0; k < c.count; ++k) used[c.bytes[k]] = true;
        }
    }
    const auto classes = static_cast<std::size_t>(std::count(used.begin(), used.end(), true)) + 1;
    if (classes > 256) return false;
    // The trie has at most one state per byte of the texts, and the root.
    if ((bytes + 1) * classes <= kMaxEntries) return true;
    return plan_aho_corasick(s).has_value();  // only counting the states tells
}

std::optional<AhoCorasick> plan_aho_corasick(const LiteralSearcher& s) {
    std::vector<std::string> texts;
    texts.reserve(s.literals_.size());
    for (std::size_t i = 0; i < s.literals_.size(); ++i) {
        if (texts.size() >= kMaxTexts) return std::nullopt;
        if (!s.plain_[i].empty()) {
            texts.push_back(s.plain_[i]);
        } else if (!spell_out(s.literals_[i], texts, kMaxTexts - texts.size())) {
            return std::nullopt;
        }
    }
    AhoCorasick ac;
    // Class 0 holds every byte no literal has.
    std::array<bool, 256> used{};
    for (const std::string& t : texts) {
        for (const char c : t) used[static_cast<unsigned char>(c)] = true;
    }
    std::size_t classes = 1;
    for (std::size_t b = 0; b < 256; ++b) {
        if (!used[b]) continue;
        if (classes == 256) return std::nullopt;  // every byte used: no class left for the rest (never in UTF-8)
        ac.byte_class[b] = static_cast<std::uint8_t>(classes++);
    }
    ac.stride = classes;
    constexpr std::uint32_t kMissing = 0xFFFFFFFF;
    std::vector<std::uint32_t> depth{0};
    ac.next.assign(ac.stride, kMissing);
    ac.longest.assign(1, 0);
    for (const std::string& t : texts) {
        std::uint32_t state = 0;
        for (const char c : t) {
            const std::size_t slot = state * ac.stride + ac.byte_class[static_cast<unsigned char>(c)];
            if (ac.next[slot] == kMissing) {
                const auto created = static_cast<std::uint32_t>(ac.longest.size());
                if ((created + 1) * ac.stride > kMaxEntries) return std::nullopt;
                ac.next[slot] = created;
                ac.next.resize(ac.next.size() + ac.stride, kMissing);
                ac.longest.push_back(0);
                depth.push_back(depth[state] + 1);
            }
            state = ac.next[slot];
        }
        ac.longest[state] = depth[state];
    }
    // Breadth first, so a state's failure target is complete before it.
    std::vector<std::uint32_t> fail(ac.longest.size(), 0);
    std::deque<std::uint32_t> queue;
    for (std::size_t c = 0; c < ac.stride; ++c) {
        std::uint32_t& to = ac.next[c];
        if (to == kMissing) {
            to = 0;
        } else {
            queue.push_back(to);
        }
    }
    std::vector<std::uint32_t> order{0};  // states breadth first
    while (!queue.empty()) {
        const std::uint32_t u = queue.front();
        queue.pop_front();
        order.push_back(u);
        if (ac.longest[u] == 0) ac.longest[u] = ac.longest[fail[u]];
        for (std::size_t c = 0; c < ac.stride; ++c) {
            std::uint32_t& to = ac.next[u * ac.stride + c];
            const std::uint32_t via_fail = ac.next[fail[u] * ac.stride + c];
            if (to == kMissing) {
                to = via_fail;
            } else {
                fail[to] = via_fail;
                queue.push_back(to);
            }
        }
    }
    // Renumbered breadth first: a search spends its time in shallow states,
    // which then share cache lines instead of lying wherever their literal
    // put them.
    std::vector<std::uint32_t> renamed(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) renamed[order[i]] = static_cast<std::uint32_t>(i);
    std::vector<std::uint32_t> next(ac.next.size());
    std::vector<std::uint32_t> longest(ac.longest.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        longest[i] = ac.longest[order[i]];
        for (std::size_t c = 0; c < ac.stride; ++c) next[i * ac.stride + c] = renamed[ac.next[order[i] * ac.stride + c]];
    }
    ac.next = std::move(next);
    ac.longest = std::move(longest);
    std::vector<std::uint32_t> depth_of(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        depth_of[i] = std::min<std::uint32_t>(depth[order[i]], AhoCorasick::kDeepest) << AhoCorasick::kRowBits;
    }
    // Premultiplied: each entry is its target's row offset and depth, with
    // the top bit set when a literal ends there, so the loop needs no other
    // look-up.
    for (std::uint32_t& to : ac.next) {
        to = static_cast<std::uint32_t>(to * ac.stride) | depth_of[to] | (ac.longest[to] != 0 ? AhoCorasick::kEnds : 0u);
    }
    return ac;
}

std::optional<LiteralHit> find_aho_corasick(const LiteralSearcher& s, std::string_view text, std::size_t from) {
    const AhoCorasick& ac = s.aho_corasick();
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::uint32_t* next = ac.next.data();
    const std::uint32_t* longest = ac.longest.data();
    const std::uint8_t* cls = ac.byte_class.data();
    const std::size_t stride = ac.stride;
    constexpr std::uint32_t kRow = AhoCorasick::kRow;
    // Row offsets are multiples of the stride below 2^22: times this
    // reciprocal, shifted, they give the state exactly, without a division
    // per literal end.
    const std::uint64_t reciprocal = ((std::uint64_t{1} << 32) + stride - 1) / stride;
    auto state_of = [&](std::uint32_t e) { return static_cast<std::size_t>(((e & kRow) * reciprocal) >> 32); };
    // The scan to the first literal end from `pos` in state `at`, up to `to`;
    // false when none shows before it.
    auto first_end = [&](std::uint32_t& at, std::size_t& pos, std::size_t to) {
        for (; pos < to; ++pos) {
            at = next[(at & kRow) + cls[t[pos]]];
            if (at & AhoCorasick::kEnds) return true;
        }
        return false;
    };
    std::uint32_t at = 0;  // the current state's row offset, with its flag
    std::size_t pos = from;
    // Two lanes at once, so that two chains of dependent look-ups overlap,
    // a round of 2 x AhoCorasick::kLane bytes at a time: the first lane over the round's
    // first half and on until a literal that starts there ends, the second
    // from the root at the middle, where it sees the literals that start at
    // or after it. The first lane's first end is the answer's; the
    // second's counts once the first has seen none. With no end in the
    // round the second lane's state is the search's at the round's end,
    // since no literal is longer than a lane. A round reads at most 2 x
    // AhoCorasick::kLane bytes past the answer.
    bool found = false;
    while (s.max_len_ <= AhoCorasick::kLane && n - pos >= 2 * AhoCorasick::kLane) {
        const std::size_t mid = pos + AhoCorasick::kLane;
        const std::size_t first_to = mid + s.max_len_ - 1;
        const std::size_t round_end = mid + AhoCorasick::kLane;
        std::uint32_t at2 = 0;
        std::size_t pos2 = mid;
        while (pos2 < round_end) {
            at = next[(at & kRow) + cls[t[pos]]];
            at2 = next[(at2 & kRow) + cls[t[pos2]]];
            if ((at | at2) & AhoCorasick::kEnds) break;
            ++pos;
            ++pos2;
        }
        if (pos2 < round_end && (at & AhoCorasick::kEnds)) {
            found = true;  // the first lane's end
            break;
        }
        if (pos2 < round_end) ++pos;  // stopped for the second lane's end, with this byte read
        if (first_end(at, pos, first_to)) {
            found = true;
            break;
        }
        // No literal starts before mid: the second lane's end, or its state.
        at = at2;
        pos = pos2;
        if (at & AhoCorasick::kEnds) {
            found = true;
            break;
        }
    }
    if (!found && !first_end(at, pos, n)) return std::nullopt;
    std::size_t len = longest[state_of(at)];
    LiteralHit best{pos + 1 - len, len};
    for (++pos; pos < n && pos < best.start + s.max_len_; ++pos) {
        at = next[(at & kRow) + cls[t[pos]]];
        // A literal from best.start or before that is still going on would
        // be a trie path ending here at least that deep.
        const std::uint32_t depth = (at >> AhoCorasick::kRowBits) & AhoCorasick::kDeepest;
        if (depth < AhoCorasick::kDeepest && depth < pos + 1 - best.start) break;
        if (!(at & AhoCorasick::kEnds)) continue;
        len = longest[state_of(at)];
        const std::size_t start = pos + 1 - len;
        if (start < best.start) {
            best = {start, len};
        } else if (start == best.start) {
            best.len = len;
        }
    }
    return best;
}

}  // namespace quarn
