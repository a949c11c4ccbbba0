#pragma once
// LiteralSearcher: the leftmost occurrence of any of a set of literals
// (nfa.h: a small choice of bytes at each offset), and the longest literal
// that occurs there, found without an automaton. Three forms, chosen by the
// set's size (or forced, for tests):
//   - PackedPair, for one literal, or a few whose starts are found by at
//     most kMaxPairLiterals of them: the two offsets of each whose byte
//     choices are rarest in ordinary text (byte_rank) are compared 32
//     positions at a time; a position where both hold for some literal has
//     every literal verified in full. On Cyrillic or CJK text the first
//     byte is a lead byte present nearly everywhere, so the pair is picked
//     anywhere in the literal, continuation bytes included
//     (packed_pair.cpp);
//   - Teddy, for up to kMaxTeddyLiterals: a fingerprint of up to three
//     bytes at one offset of every literal, chosen for rarity, is looked up
//     in nibble tables that give each position a bit per bucket of
//     literals; positions with a bit are verified against that bucket's
//     literals, all of them, so the longest at the position is known
//     (teddy.cpp);
//   - AhoCorasick, for larger sets of plain texts: one automaton pass that
//     knows at each position the longest literal ending there, hence the
//     leftmost start of those; it reads on until no literal starting at or
//     before the best start can still end (aho_corasick.cpp).
// A pattern that is one fixed chain of characters, each from a set
// (`[Шш][Ее][Рр]...`, whose byte choices also allow D0 88, no letter), may
// give the searcher its chain (Options::chain_of): each candidate is then
// checked character by character and only matches are reported, so the
// searcher is exact and answers the search alone.
// A set that is not exact may also be given the automaton it came from
// (Options::near_of): the bytes of which every match holds one within a few
// characters of its start (near_bytes, near.cpp) are then looked for from
// each candidate, and a candidate without them is passed over.
// The vector forms use AVX2 when the processor has it (checked once at run
// time) and a scalar loop with the same answers otherwise; `simd` off forces
// the scalar loop. Packed pairs and Teddy go 64 positions at a time with
// AVX-512BW where the processor has it, unless `wide` is off; Teddy looks
// its fingerprint bytes up whole with AVX-512VBMI where it has that too,
// and the runs of one packed pair take the bytes at its second offset from
// the aligned blocks at the first by VBMI permutes, unless `whole_bytes` is
// off.
//
// find_run gives the hits a search resumed at each hit's end finds, several
// from one scan where the form collects them (packed pairs, Teddy), and
// LiteralRun keeps them for such a search.
//
// Invariant: find never passes over an occurrence: it reports the smallest
// start at or after `from` of any literal occurring entirely inside the
// text, and the longest literal occurring at that start. Tested by
// tests/unit/literal_test.cpp against a naive scan, on random texts with
// planted literals at every alignment and at the end of the text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/once.h"
#include "nfa/nfa.h"

namespace quarn {

enum class LiteralSearcherKind : std::uint8_t { PackedPair, Teddy, AhoCorasick };
[[nodiscard]] std::string_view name_of(LiteralSearcherKind kind);

inline constexpr std::size_t kMaxTeddyLiterals = 64;

struct LiteralHit {
    std::size_t start;
    std::size_t len;
};

// How often a byte occurs in ordinary text, 0 (never) to 255 (everywhere):
// English and Russian letters and spaces, CJK lead bytes high; capitals,
// digits, control bytes low. Only the order matters.
[[nodiscard]] std::uint8_t byte_rank(std::uint8_t b);
[[nodiscard]] unsigned choice_rank(const ByteChoice& choice);

inline constexpr std::size_t kMaxPairLiterals = 3;
// The largest set packed pairs are chosen for unless forced: each candidate
// verifies every literal.
inline constexpr std::size_t kMaxPairLiteralSet = 8;

struct PackedPair {
    // One pair of offsets of one literal, first the rarest.
    struct Pair {
        std::uint32_t literal = 0;
        std::size_t first = 0, second = 0;
        ByteChoice at_first, at_second;  // the literal's choices there
    };
    // A pair for each literal that no other literal of the set begins (a
    // literal that has another as its prefix occurs only where that one
    // does), at most kMaxPairLiterals of them.
    std::vector<Pair> pairs;
    std::size_t reach = 0;  // one past the largest offset of any pair
    int choices = 1;        // the most bytes any pair's offset allows
};

struct Teddy {
    static constexpr std::size_t kBuckets = 8;
    std::size_t offset = 0;  // of the fingerprint in every literal
    std::size_t width = 0;   // 1 to 3 bytes
    // By fingerprint byte, the buckets whose literals allow a byte with
    // that low (high) nibble there.
    std::array<std::array<std::uint8_t, 16>, 3> low{}, high{};
    // By fingerprint byte, the buckets whose literals allow each byte
    // there (AVX-512VBMI looks bytes up whole), and whether any of those
    // bytes is 0x80 or above.
    std::array<std::array<std::uint8_t, 256>, 3> by_byte{};
    bool wide_bytes = false;
    std::array<std::vector<std::uint32_t>, kBuckets> buckets;
    // The same literals as verification reads them, longest first: a
    // literal of one text of up to 32 bytes has it in `texts` at `at`,
    // and is compared there; any other is asked of the searcher (at is
    // kAsk).
    struct Entry {
        static constexpr std::uint32_t kAsk = 0xFFFFFFFF;
        std::uint32_t literal = 0;
        std::uint32_t len = 0;
        std::uint32_t at = kAsk;
    };
    std::array<std::vector<Entry>, kBuckets> entries;
    std::vector<char> texts;
};

// The consuming transitions of an automaton that is a single chain of
// them (zero-width steps being plain epsilons or group marks), in order.
struct CharChain {
    std::vector<Transition> steps;
    // By step, the code points it takes when they are at most four
    // (`[Шш]`, a letter under the i flag), compared directly; 0: ask the
    // transition.
    std::vector<std::uint8_t> few;
    std::vector<std::array<std::uint32_t, 4>> members;
    bool case_insensitive = false;
    bool dot_all = false;
};
[[nodiscard]] std::optional<CharChain> char_chain(const Nfa& nfa);

struct AhoCorasick {
    static constexpr std::uint32_t kEnds = 0x80000000;
    // An entry's low bits are a row offset, the next 9 its state's depth
    // (the length of its trie path, kDeepest for that or more).
    static constexpr std::uint32_t kRowBits = 22;
    static constexpr std::uint32_t kRow = (1u << kRowBits) - 1;
    static constexpr std::uint32_t kDeepest = 511;
    // Half of a round of the two-lane search (aho_corasick.cpp): sets whose
    // literals are all at most this long are searched in two lanes.
    static constexpr std::size_t kLane = 512;
    std::array<std::uint8_t, 256> byte_class{};
    std::size_t stride = 0;
    // states x stride, state 0 the root: the next state's row offset and
    // depth, with kEnds when a literal ends in it.
    std::vector<std::uint32_t> next;
    std::vector<std::uint32_t> longest;  // by state: the longest literal ending there, 0 for none
};

// A few ASCII bytes of which every match holds one, as a character at most
// `within` characters after its start (near.cpp).
struct NearBytes {
    std::array<unsigned char, 3> bytes{};  // the first `count`, the rest repeat the first
    std::size_t count = 0;
    std::size_t within = 0;
};
// At most `most` such sets, the rarest first, leaving out those every one of
// `literals` holds (they tell nothing about its candidates); none for
// automata with backreferences, or too large to analyze.
[[nodiscard]] std::vector<NearBytes> near_bytes(const Nfa& nfa, std::size_t most, const std::vector<Literal>& literals);
// Whether every set of `near` has a byte close enough after pos for a match
// starting at pos.
[[nodiscard]] bool near_bytes_hold(const std::vector<NearBytes>& near, std::string_view text, std::size_t pos);

// Whether the len bytes at p and t agree, len from 1 to 32, compared in
// place (from 4 bytes on as words: the first and last four or eight, and
// the two between when len is over 16): for literals this short a call to
// memcmp costs more than the compare.
[[nodiscard, gnu::always_inline]] inline bool same_text(const char* p, const char* t, std::size_t len) {
    const auto word = [](const char* at) {
        std::uint64_t w;
        std::memcpy(&w, at, sizeof w);
        return w;
    };
    const auto half = [](const char* at) {
        std::uint32_t w;
        std::memcpy(&w, at, sizeof w);
        return w;
    };
    if (len < 4) return p[0] == t[0] && p[len / 2] == t[len / 2] && p[len - 1] == t[len - 1];
    if (len < 8) return ((half(p) ^ half(t)) | (half(p + len - 4) ^ half(t + len - 4))) == 0;
    std::uint64_t differ = (word(p) ^ word(t)) | (word(p + len - 8) ^ word(t + len - 8));
    if (len > 16) differ |= (word(p + 8) ^ word(t + 8)) | (word(p + len - 16) ^ word(t + len - 16));
    return differ == 0;
}

class LiteralSearcher {
public:
    struct Options {
        std::optional<LiteralSearcherKind> kind;
        bool simd = true;
        bool wide = true;
        // With `wide`: Teddy's byte lookups whole with AVX-512VBMI where the
        // processor has it, and a packed pair's second offset by its
        // permutes; off: by nibbles, and by loads at that offset.
        bool whole_bytes = true;
        // The automaton the set was taken from: when it is one chain of
        // characters and the set is not exact, candidates are checked
        // against the chain.
        const Nfa* chain_of = nullptr;
        // The automaton the set was taken from, for the near bytes its
        // candidates are checked for when the set is not exact.
        const Nfa* near_of = nullptr;
        // find_run collects hits as packed pairs scan; off: one a search.
        bool runs = true;
    };
    // Nothing when the set has no literal or the forced kind cannot take it
    // (PackedPair: more than kMaxPairLiterals literals that no other
    // begins, or a choice of more than two bytes with more than one; Teddy: more than
    // kMaxTeddyLiterals; AhoCorasick: too many texts once the choices are
    // spelled out, or too large an automaton).
    [[nodiscard]] static std::optional<LiteralSearcher> build(const LiteralSet& set, Options options);

    [[nodiscard]] std::optional<LiteralHit> find(std::string_view text, std::size_t from) const;
    // Up to `max` hits: the first what find(text, from) gives, each next
    // what find gives from the end of the one before. Fewer when the text
    // has no more, and also when collecting more would read far past the
    // first (then at least one, if there is any).
    [[nodiscard]] std::size_t find_run(std::string_view text, std::size_t from, LiteralHit* out, std::size_t max) const;
    [[nodiscard]] bool checks_chain() const { return chain_.has_value(); }
    // Whether find_run collects several hits in one scan (else it is find).
    [[nodiscard]] bool collects_runs() const { return collects_runs_; }
    [[nodiscard]] const std::vector<NearBytes>& near() const { return near_; }
    // The bytes the chain takes from pos, or 0 when it does not match there.
    [[nodiscard]] std::size_t chain_length(std::string_view text, std::size_t pos) const;

    [[nodiscard]] LiteralSearcherKind kind() const;
    [[nodiscard]] bool exact() const { return exact_; }
    [[nodiscard]] std::size_t literal_count() const { return literals_.size(); }
    [[nodiscard]] bool uses_simd() const { return simd_; }
    // One phrase for the plan: the kind, the literal count, the offsets.
    [[nodiscard]] std::string describe() const;

    // Whether literal i occurs at pos (the whole literal inside the text).
    [[nodiscard, gnu::always_inline]] bool occurs(std::size_t i, std::string_view text, std::size_t pos) const {
        const std::size_t len = literals_[i].size();
        if (pos > text.size() || text.size() - pos < len) return false;
        if (len <= 32 && !plain_[i].empty()) return same_text(plain_[i].data(), text.data() + pos, len);
        return occurs_elsewise(i, text, pos);
    }

    // The Aho-Corasick automaton, built by the first search that asks for
    // it: a set of thousands of literals makes tables of megabytes, which a
    // Regex compiled and never searched should not pay for. Whether it can
    // be built (aho_corasick_fits) is settled when the searcher is.
    [[nodiscard]] const AhoCorasick& aho_corasick() const;

private:
    LiteralSearcher() = default;
    // occurs for the literals it does not compare as words.
    [[nodiscard]] bool occurs_elsewise(std::size_t i, std::string_view text, std::size_t pos) const;
    std::vector<Literal> literals_;
    std::vector<std::string> plain_;  // the literal's text when each choice is one byte, else empty
    std::size_t min_len_ = 0, max_len_ = 0;
    bool exact_ = false;
    bool simd_ = false;
    bool wide_ = false;  // AVX-512BW for packed pairs and Teddy
    bool vbmi_ = false;  // AVX-512VBMI for Teddy and the runs of one packed pair
    bool collects_runs_ = false;
    std::variant<PackedPair, Teddy, BuiltOnce<AhoCorasick>> impl_;
    std::optional<CharChain> chain_;
    std::vector<NearBytes> near_;

    std::optional<LiteralHit> find_candidate(std::string_view text, std::size_t from) const;
    std::optional<LiteralHit> find_chained(std::string_view text, std::size_t from) const;
    std::optional<LiteralHit> find_near(std::string_view text, std::size_t from) const;

    friend std::optional<LiteralHit> find_packed_pair(const LiteralSearcher&, std::string_view, std::size_t);
    friend std::size_t find_packed_pair_run(const LiteralSearcher&, std::string_view, std::size_t, LiteralHit*,
                                            std::size_t);
    friend std::optional<LiteralHit> find_teddy(const LiteralSearcher&, std::string_view, std::size_t);
    friend std::size_t find_teddy_run(const LiteralSearcher&, std::string_view, std::size_t, LiteralHit*, std::size_t);
    friend std::optional<LiteralHit> find_aho_corasick(const LiteralSearcher&, std::string_view, std::size_t);
    friend std::optional<PackedPair> plan_packed_pair(const LiteralSearcher&);
    friend std::optional<Teddy> plan_teddy(const LiteralSearcher&);
    friend std::optional<AhoCorasick> plan_aho_corasick(const LiteralSearcher&);
    friend bool aho_corasick_fits(const LiteralSearcher&);
    friend bool teddy_verify(const LiteralSearcher&, const Teddy&, std::string_view, std::size_t, std::uint8_t,
                             LiteralHit&);
};

// The hits of a search resumed at each hit's end (find_all over a set the
// searcher answers alone), found a few at a time by find_run: a search from
// a position inside the stretch a held hit was searched over (from the end
// of the hit before it up to its start) gives that hit. The run grows from
// one hit to kAhead, doubling at each run, so a single search finds one.
class LiteralRun {
public:
    static constexpr std::size_t kAhead = 16;
    [[nodiscard]] std::optional<LiteralHit> find(const LiteralSearcher& s, std::string_view text, std::size_t from) {
        LiteralHit hit;
        if (!next(s, text, from, hit)) return std::nullopt;
        return hit;
    }
    // find's hit in `hit`, false when there is none: for a caller that
    // keeps the hit in registers. A held hit is taken before the searcher
    // is asked anything (none is held where it does not collect runs).
    [[nodiscard]] bool next(const LiteralSearcher& s, std::string_view text, std::size_t from, LiteralHit& hit) {
        if (next_ < count_ && searched_from_ <= from && from <= hits_[next_].start) [[likely]] {
            hit = hits_[next_++];
            searched_from_ = hit.start + hit.len;
            return true;
        }
        return refill(s, text, from, hit);
    }

private:
    bool refill(const LiteralSearcher& s, std::string_view text, std::size_t from, LiteralHit& hit);

    std::array<LiteralHit, kAhead> hits_;  // the first count_ are set
    std::size_t count_ = 0, next_ = 0;
    std::size_t searched_from_ = 0;  // where hits_[next_] was searched from
    std::size_t ask_ = 1;            // how many the next run asks for
};

// The hits a search collects for find_run: up to `max` of them, each the
// leftmost occurrence at or after the end of the one before (`floor`), as
// a resumed search would find them one by one. Past the first, the vector
// loops read on only up to `horizon` (kRunWindow bytes past the first hit),
// and the scalar loops not at all: fewer hits only mean a search sooner.
inline constexpr std::size_t kRunWindow = 65536;
struct HitRun {
    LiteralHit* out;
    std::size_t max;
    std::size_t count = 0;
    std::size_t floor = 0;
    std::size_t horizon = static_cast<std::size_t>(-1);
    // Notes a hit; true when no more are wanted.
    bool push(std::size_t start, std::size_t len) {
        if (count == 0) horizon = start + kRunWindow;
        out[count++] = LiteralHit{start, len};
        floor = start + len;
        return count == max;
    }
};

// Each form's planning and search, one file each.
std::size_t find_packed_pair_run(const LiteralSearcher& s, std::string_view text, std::size_t from, LiteralHit* out,
                                 std::size_t max);
std::size_t find_teddy_run(const LiteralSearcher& s, std::string_view text, std::size_t from, LiteralHit* out,
                           std::size_t max);
std::optional<PackedPair> plan_packed_pair(const LiteralSearcher& s);
std::optional<Teddy> plan_teddy(const LiteralSearcher& s);
std::optional<AhoCorasick> plan_aho_corasick(const LiteralSearcher& s);
// Whether plan_aho_corasick gives an automaton, without building it (but
// for sets so large that only counting the trie's states can tell).
bool aho_corasick_fits(const LiteralSearcher& s);
std::optional<LiteralHit> find_packed_pair(const LiteralSearcher& s, std::string_view text, std::size_t from);
std::optional<LiteralHit> find_teddy(const LiteralSearcher& s, std::string_view text, std::size_t from);
std::optional<LiteralHit> find_aho_corasick(const LiteralSearcher& s, std::string_view text, std::size_t from);

// Whether the processor runs AVX2, and AVX-512BW (asked once).
[[nodiscard]] bool cpu_has_avx2();
[[nodiscard]] bool cpu_has_avx512bw();
[[nodiscard]] bool cpu_has_avx512vbmi();

}  // namespace quarn
