// LiteralSearcher: choosing the form for a literal set, verification, and
// the byte ranks the forms choose their offsets by; see searcher.h.

#include "engine/literal/searcher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "engine/simulator.h"
#include "error/fault.h"
#include "unicode/ascii.h"
#include "unicode/utf8.h"

namespace quarn {

std::string_view name_of(LiteralSearcherKind kind) {
    switch (kind) {
        case LiteralSearcherKind::PackedPair: return "packed pair";
        case LiteralSearcherKind::Teddy: return "Teddy";
        case LiteralSearcherKind::AhoCorasick: return "Aho-Corasick";
    }
    return "?";
}

// The static is initialised on the first call, so the CPU is asked once and later calls return the
// stored answer. Builds for other processors get false, which leaves build with the scalar forms.
bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

bool cpu_has_avx512vbmi() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx512vbmi");
    return has;
#else
    return false;
#endif
}

bool cpu_has_avx512bw() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("avx512bw");
    return has;
#else
    return false;
#endif
}

namespace {

// Lower-case letters by their usual English order, most common first.
constexpr std::string_view kLetters = "etaoinshrdlcumwfgypbvkjxqz";

constexpr std::uint8_t rank_of(std::uint8_t b) {
    if (b == ' ') return 255;
    if (b >= 'a' && b <= 'z') return static_cast<std::uint8_t>(250 - 3 * kLetters.find(static_cast<char>(b)));
    if (b >= 'A' && b <= 'Z') {
        return static_cast<std::uint8_t>(150 - 2 * kLetters.find(static_cast<char>(b - 'A' + 'a')));
    }
    if (b == '\n' || b == ',' || b == '.') return 200;
    if (b >= '0' && b <= '9') return 120;
    if (b == '\r' || b == '\t') return 110;
    if (b < 0x20 || b == 0x7F) return 10;
    if (b < 0x80) return 130;  // punctuation
    if (b == 0xD0 || b == 0xD1) return 252;  // lead bytes of Cyrillic letters
    if (b >= 0xE4 && b <= 0xE9) return 235;  // lead bytes of most CJK characters
    if (b == 0xE2 || b == 0xE3 || b == 0xEF) return 200;  // punctuation, kana, full-width forms
    if (b >= 0x80 && b <= 0xBF) {
        // Continuation bytes. After D0 or D1 they are Cyrillic letters:
        // 90-AF the capitals (rare), B0-BF а to п and 80-8F р to я, ranked by
        // how often each letter occurs in Russian text (per mille).
        constexpr std::array<std::uint8_t, 16> kAtoP{80, 16, 45, 17, 30, 85, 9, 16, 74, 12, 35, 44, 32, 67, 110, 28};
        constexpr std::array<std::uint8_t, 16> kRtoYa{47, 55, 63, 26, 3, 10, 5, 14, 7, 4, 1, 19, 17, 3, 6, 20};
        if (b >= 0x90 && b <= 0xAF) return 140;
        const std::uint8_t per_mille = b >= 0xB0 ? kAtoP[b - 0xB0] : kRtoYa[b - 0x80];
        return static_cast<std::uint8_t>(160 + (per_mille * 6) / 10);
    }
    if (b >= 0xC2 && b <= 0xDF) return 100;
    if (b >= 0xE0 && b <= 0xEF) return 160;
    if (b >= 0xF0 && b <= 0xF4) return 60;
    return 0;  // never in UTF-8
}

// The ranks of all 256 bytes, worked out at compile time: the plan and
// the searchers rank every byte of every literal, tens of thousands for a
// large alternation.
constexpr std::array<std::uint8_t, 256> kByteRanks = [] {
    std::array<std::uint8_t, 256> ranks{};
    for (std::size_t b = 0; b < ranks.size(); ++b) ranks[b] = rank_of(static_cast<std::uint8_t>(b));
    return ranks;
}();

}  // namespace

std::uint8_t byte_rank(std::uint8_t b) { return kByteRanks[b]; }

// The commonest byte decides, and each further choice adds 8 for its extra compare and matches.
// For e or E that is 250 + 8 = 258, which is why the result is wider than a byte. The choice must
// hold at least one byte, since count - 1 is unsigned and would wrap at zero.
unsigned choice_rank(const ByteChoice& choice) {
    unsigned most = 0;
    for (std::uint8_t i = 0; i < choice.count; ++i) most = std::max<unsigned>(most, byte_rank(choice.bytes[i]));
    return most + 8u * (choice.count - 1u);
}

std::optional<LiteralSearcher> LiteralSearcher::build(const LiteralSet& set, Options options) {
    if (set.prefixes.empty()) return std::nullopt;
    LiteralSearcher s;
    s.literals_ = set.prefixes;
    s.exact_ = set.exact;
    s.simd_ = options.simd && cpu_has_avx2();
    s.wide_ = s.simd_ && options.wide && cpu_has_avx512bw();
    s.vbmi_ = s.wide_ && options.whole_bytes && cpu_has_avx512vbmi();

    s.min_len_ = s.literals_[0].size();
    s.plain_.reserve(s.literals_.size());
    for (const Literal& l : s.literals_) {
        if (l.empty()) return std::nullopt;
        s.min_len_ = std::min(s.min_len_, l.size());
        s.max_len_ = std::max(s.max_len_, l.size());
        std::string& plain = s.plain_.emplace_back();
        if (std::ranges::all_of(l, [](const ByteChoice& c) { return c.count == 1; })) {
            plain.resize(l.size());
            for (std::size_t i = 0; i < l.size(); ++i) plain[i] = static_cast<char>(l[i].bytes[0]);
        }
    }
    const std::size_t n = s.literals_.size();
    // A few literals go to packed pairs when their starts are found by at
    // most kMaxPairLiterals of them: two compares a literal per block,
    // against Teddy's two table lookups per fingerprint byte.
    std::optional<PackedPair> pairs;
    if (n <= kMaxPairLiteralSet || options.kind == LiteralSearcherKind::PackedPair) pairs = plan_packed_pair(s);
    const LiteralSearcherKind kind = options.kind.value_or(
        pairs ? LiteralSearcherKind::PackedPair
               : n <= kMaxTeddyLiterals ? LiteralSearcherKind::Teddy : LiteralSearcherKind::AhoCorasick);
    if (options.chain_of != nullptr && !s.exact_) {
        s.chain_ = char_chain(*options.chain_of);
        if (s.chain_) s.exact_ = true;
    }
    if (options.near_of != nullptr && !s.exact_) s.near_ = near_bytes(*options.near_of, 2, s.literals_);
    // Packed pairs and Teddy collect hits as they scan (packed pairs check
    // a chain themselves, Teddy leaves it to find_chained).
    s.collects_runs_ = options.runs && s.near_.empty() &&
                       (kind == LiteralSearcherKind::PackedPair || (kind == LiteralSearcherKind::Teddy && !s.chain_));
    switch (kind) {
        case LiteralSearcherKind::PackedPair:
            if (pairs) {
                s.impl_ = std::move(*pairs);
                return s;
            }
            return std::nullopt;
        case LiteralSearcherKind::Teddy:
            if (auto t = plan_teddy(s)) {
                s.impl_ = std::move(*t);
                return s;
            }
            return std::nullopt;
        case LiteralSearcherKind::AhoCorasick:
            if (!aho_corasick_fits(s)) return std::nullopt;
            s.impl_ = BuiltOnce<AhoCorasick>::armed();
            return s;
    }
    return std::nullopt;
}

LiteralSearcherKind LiteralSearcher::kind() const {
    if (std::holds_alternative<PackedPair>(impl_)) return LiteralSearcherKind::PackedPair;
    if (std::holds_alternative<Teddy>(impl_)) return LiteralSearcherKind::Teddy;
    return LiteralSearcherKind::AhoCorasick;
}

const AhoCorasick& LiteralSearcher::aho_corasick() const {
    const auto* lazy = std::get_if<BuiltOnce<AhoCorasick>>(&impl_);
    check(lazy != nullptr, "aho_corasick: the searcher has another form");
    const AhoCorasick* table = lazy->get([this](std::optional<AhoCorasick>& slot) {
        slot = plan_aho_corasick(*this);
        check(slot.has_value(), "aho_corasick: the automaton that fit does not build");
    });
    return *table;
}

bool LiteralSearcher::occurs_elsewise(std::size_t i, std::string_view text, std::size_t pos) const {
    const Literal& l = literals_[i];
    if (!plain_[i].empty()) return std::memcmp(text.data() + pos, plain_[i].data(), l.size()) == 0;
    for (std::size_t k = 0; k < l.size(); ++k) {
        if (!l[k].has(static_cast<std::uint8_t>(text[pos + k]))) return false;
    }
    return true;
}

std::optional<CharChain> char_chain(const Nfa& nfa) {
    CharChain chain{.steps = {}, .few = {}, .members = {}, .case_insensitive = nfa.case_insensitive, .dot_all = nfa.dot_all};
    if (nfa.start >= nfa.states.size() || nfa.accept >= nfa.states.size()) return std::nullopt;
    std::vector<bool> seen(nfa.states.size(), false);
    for (std::size_t q = nfa.start; q != nfa.accept;) {
        if (seen[q] || nfa.states[q].transitions.size() != 1) return std::nullopt;
        seen[q] = true;
        const auto& [t, to] = nfa.states[q].transitions[0];
        if (std::holds_alternative<Transition::Char>(t.kind) || std::holds_alternative<Transition::Class>(t.kind) ||
            std::holds_alternative<Transition::Any>(t.kind)) {
            chain.steps.push_back(t);
        } else if (!std::holds_alternative<Transition::Epsilon>(t.kind) &&
                   !std::holds_alternative<Transition::GroupStart>(t.kind) &&
                   !std::holds_alternative<Transition::GroupEnd>(t.kind)) {
            return std::nullopt;  // an assertion, lookaround or backreference
        }
        q = to;
    }
    if (!nfa.states[nfa.accept].transitions.empty() || chain.steps.empty()) return std::nullopt;
    for (const Transition& t : chain.steps) {
        std::array<std::uint32_t, 4> members{};
        std::size_t count = 0;
        bool few = true;
        auto add = [&](std::uint32_t c) {
            if (count > 0 && members[count - 1] == c) return;
            if (count == members.size()) few = false;
            if (few) members[count++] = c;
        };
        if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
            add(ch->c);
            if (chain.case_insensitive && ascii_other_case(ch->c) != ch->c) add(ascii_other_case(ch->c));
        } else if (const auto* k = std::get_if<Transition::Class>(&t.kind)) {
            for (std::uint32_t c = 0; c < 256 && few; ++c) {
                if (class_contains(*k, c)) add(c);
            }
            for (const auto& [lo, hi] : k->above) {
                if (!few || hi - lo >= 4) {
                    few = false;
                    break;
                }
                for (std::uint32_t c = lo; c <= hi && few; ++c) add(c);
            }
        } else {
            few = false;
        }
        chain.few.push_back(few ? static_cast<std::uint8_t>(count) : 0);
        chain.members.push_back(members);
    }
    return chain;
}

std::size_t LiteralSearcher::chain_length(std::string_view text, std::size_t pos) const {
    const CharChain& chain = *chain_;
    std::size_t at = pos;
    for (std::size_t i = 0; i < chain.steps.size(); ++i) {
        if (at >= text.size()) return 0;
        const Decoded d = decode_utf8(text, at);
        const Transition& t = chain.steps[i];
        bool takes = false;
        if (chain.few[i] != 0) {
            const auto& members = chain.members[i];
            for (std::uint8_t k = 0; k < chain.few[i]; ++k) takes |= members[k] == d.c;
        } else if (const auto* ch = std::get_if<Transition::Char>(&t.kind)) {
            takes = chain.case_insensitive ? ascii_fold(ch->c) == ascii_fold(d.c) : ch->c == d.c;
        } else if (const auto* k = std::get_if<Transition::Class>(&t.kind)) {
            takes = class_contains(*k, d.c);
        } else {
            takes = d.c != '\n' || chain.dot_all;
        }
        if (!takes) return 0;
        at += d.len;
    }
    return at - pos;
}

std::optional<LiteralHit> LiteralSearcher::find(std::string_view text, std::size_t from) const {
    // Packed pairs verify their candidates by the chain themselves.
    if (chain_ && kind() != LiteralSearcherKind::PackedPair) [[unlikely]] return find_chained(text, from);
    if (!near_.empty()) return find_near(text, from);
    return find_candidate(text, from);
}

std::size_t LiteralSearcher::find_run(std::string_view text, std::size_t from, LiteralHit* out, std::size_t max) const {
    if (max == 0) return 0;
    if (collects_runs_) {
        if (kind() == LiteralSearcherKind::PackedPair) return find_packed_pair_run(*this, text, from, out, max);
        return find_teddy_run(*this, text, from, out, max);
    }
    const auto hit = find(text, from);
    if (!hit) return 0;
    out[0] = *hit;
    return 1;
}

bool LiteralRun::refill(const LiteralSearcher& s, std::string_view text, std::size_t from, LiteralHit& hit) {
    if (!s.collects_runs()) {
        const auto found = s.find(text, from);
        if (found) hit = *found;
        return found.has_value();
    }
    count_ = s.find_run(text, from, hits_.data(), ask_);
    ask_ = std::min(kAhead, ask_ * 2);
    next_ = 0;
    if (count_ == 0) return false;
    hit = hits_[next_++];
    searched_from_ = hit.start + hit.len;
    return true;
}

// The first candidate with the near bytes close enough after it: no match
// starts at the candidates passed over, since every match holds them there.
std::optional<LiteralHit> LiteralSearcher::find_near(std::string_view text, std::size_t from) const {
    for (std::size_t p = from;;) {
        const auto hit = find_candidate(text, p);
        if (!hit || near_bytes_hold(near_, text, hit->start)) return hit;
        p = hit->start + 1;
    }
}

// The first candidate the chain takes: a match starts there, and none
// before it, since every match begins with one of the literals.
std::optional<LiteralHit> LiteralSearcher::find_chained(std::string_view text, std::size_t from) const {
    for (std::size_t p = from;;) {
        const auto hit = find_candidate(text, p);
        if (!hit) return std::nullopt;
        if (const std::size_t len = chain_length(text, hit->start); len != 0) return LiteralHit{hit->start, len};
        p = hit->start + 1;
    }
}

std::optional<LiteralHit> LiteralSearcher::find_candidate(std::string_view text, std::size_t from) const {
    if (from > text.size() || text.size() - from < min_len_) return std::nullopt;
    switch (kind()) {
        case LiteralSearcherKind::PackedPair: return find_packed_pair(*this, text, from);
        case LiteralSearcherKind::Teddy: return find_teddy(*this, text, from);
        case LiteralSearcherKind::AhoCorasick: return find_aho_corasick(*this, text, from);
    }
    return std::nullopt;
}

std::string LiteralSearcher::describe() const {
    std::string out(name_of(kind()));
    out += " over " + std::to_string(literals_.size()) + (literals_.size() == 1 ? " literal" : " literals");
    if (const auto* p = std::get_if<PackedPair>(&impl_)) {
        out += " (bytes at offsets";
        for (std::size_t k = 0; k < p->pairs.size(); ++k) {
            out += (k == 0 ? " " : ", ") + std::to_string(p->pairs[k].first) + " and " + std::to_string(p->pairs[k].second);
        }
        if (p->pairs.size() > 1) out += " of " + std::to_string(p->pairs.size()) + " literals";
        out += ")";
    } else if (const auto* t = std::get_if<Teddy>(&impl_)) {
        out += " (a " + std::to_string(t->width) + "-byte fingerprint at offset " + std::to_string(t->offset) + ")";
    }
    if (!simd_ && kind() != LiteralSearcherKind::AhoCorasick) out += ", scalar";
    if (chain_) out += ", each candidate checked character by character";
    for (std::size_t k = 0; k < near_.size(); ++k) {
        out += k == 0 ? ", each candidate passed over unless " : " and ";
        for (std::size_t i = 0; i < near_[k].count; ++i) {
            out += (i == 0 ? "" : " or ");
            out += '\'';
            out += static_cast<char>(near_[k].bytes[i]);
            out += '\'';
        }
        out += " within " + std::to_string(near_[k].within) + " characters";
    }
    return out;
}

}  // namespace quarn
