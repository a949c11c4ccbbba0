#pragma once
// What the lazy DFA's files share and nothing else sees: the kinds of
// previous character a state remembers, the special states, and the
// alphabet's table sizes. See lazy_dfa.h for the idea.

#include <cstddef>
#include <cstdint>

#include "nfa/nfa.h"
#include "unicode/ascii.h"

namespace quarn::dfa {

// What the character before a position is (kEnd: the character after a
// position, when there is none).
inline constexpr std::uint32_t kStart = 0, kNewline = 1, kWord = 2, kOther = 3, kEnd = 4;

inline constexpr std::uint32_t kDead = 0;
inline constexpr std::uint32_t kFirstEmpty = 1;
inline constexpr std::uint32_t kSearchingFlag = 4;
// A state's flags hold, from this bit on, whether the previous character is
// in the class of each lookbehind read from it (LazyDfa::Look::prev_bit);
// the empty kernels then come in one set of four per combination.
inline constexpr std::uint32_t kPrevShift = 3;
inline constexpr std::uint32_t kMaxPrevBits = 3;

inline constexpr std::int32_t kNoGroup = -1;
inline constexpr std::int32_t kNewGroup = -2;

// Code points below this are classed by table; those up to U+FFFF by
// blocks of 2^kBlockBits code points, where a block lies in one class.
inline constexpr std::uint32_t kLowTable = 0x800;
inline constexpr std::uint32_t kBlockBits = 6;
inline constexpr std::uint32_t kBlocks = 0x10000 >> kBlockBits;
inline constexpr std::uint16_t kMixedBlock = 0xFFFF;
// Alphabet construction visits intervals per consuming transition; beyond
// this many visits the automaton is left to BoundsScan.
inline constexpr std::size_t kMaxAlphabetWork = std::size_t{1} << 24;

// A transition that meets this many lookarounds or fewer is checked for
// not depending on them (2^n closures); one that meets more is a branch.
inline constexpr std::size_t kSameCheckLooks = 3;

// Rough bytes of one hash-map node beyond its key.
inline constexpr std::size_t kNodeBytes = 64;

inline std::uint32_t kind_of(std::uint32_t c) {
    if (c == '\n') return kNewline;
    return is_word_char(c) ? kWord : kOther;
}

// The kind a DFA cannot take: what a backreference consumes depends on
// captures. (Lookaround is a condition at a position: see lazy_dfa.h.)
inline bool is_refused(const Transition& t) { return is_backref(t); }

}  // namespace quarn::dfa
