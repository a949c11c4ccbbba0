// The C interface, declared in include/quarn.h: compile a pattern into a
// RegexHandle; search a NUL-terminated text for a MatchHandle (quarn_find,
// quarn_is_match); or search a length-delimited buffer into the caller's
// span array (quarn_search), walk every match of it (quarn_find_all, a
// MatchesHandle), substitute into it (quarn_replace); and read a pattern's
// groups; quarn_find_interruptible and quarn_is_match_interruptible take a
// stop function. It is a thin layer over Regex and adds no behaviour of its own
// beyond checking what C can get wrong: null pointers, lengths, offsets off
// a character boundary and bytes that are not UTF-8 are refused on entry,
// before the core sees them (quarn_find_all_unchecked alone takes the bytes
// on the caller's word).
//
// Nothing unwinds into C. The header's declarations are plain C, and C++
// does not let a definition add a noexcept clause to them, so each
// body here is written not to throw instead: every call that may throw (the
// core, allocation through new, std::string) runs inside guard(), and what
// lies outside it is C library calls and pointer tests. guard() turns an
// InternalFault into the "panic during ..." text and std::bad_alloc into the
// function's failure value, so running out of memory fails the call rather
// than the process.
//
// Strings handed out (match texts, error messages, substitution results)
// come from malloc and go back through quarn_free_string. The one string not
// from malloc is the "out of memory" message: when memory is gone, a copy of
// it could not be made either, and leaving the error slot empty would make a
// failed search look like a search without a match. It is static, and
// quarn_free_string knows to leave it alone.
//
// A MatchHandle is one block holding the match's bounds and bytes. Those
// of short matches are all of one size, and each thread keeps a few freed
// ones to hand out again, so a loop of quarn_find and quarn_free_match does
// not pay for malloc and free at each match (new_handle_block below).
//
// Searches ask the core for bounds only (Want::Bounds) unless the caller
// asked for the spans of groups the pattern has: quarn_find reports no
// groups, and quarn_search with one span never pays for them.
//
// A MatchesHandle holds one core Matches, and so one search state for the
// whole walk: the lazy DFA's cache and the lookaround answers carry over
// from one match to the next, and the buffer is checked for UTF-8 once. A
// loop of quarn_search calls would start afresh at each match.
//
// Tested by tests/c/ (the C programs, the shared case tables through this
// face, the exported symbols, an installed build) and
// tests/unit/ffi_guard_test.cpp.

#include "quarn.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/interrupt.h"
#include "engine/regex.h"
#include "error/error.h"
#include "error/fault.h"
#include "ffi/c_text.h"
#include "ffi/guard.h"
#include "replace/replace.h"
#include "unicode/utf8.h"

struct RegexHandle {
    quarn::Regex regex;
    // By group number: the group's name (a key of the automaton's
    // group_names, which never changes) or null; entry 0 is always null.
    std::vector<const char*> group_names;
};

struct MatchesHandle {
    quarn::Matches matches;
    std::size_t length;  // of the text walked
    std::size_t nspans;  // the most spans a step may ask for
    // Set when a step failed: the core's search state may be half updated,
    // so the walk ends there and every later step reports the same failure.
    std::optional<quarn::ffi::Failure> failure;
};

// One block from malloc: the match's bounds, then the matched bytes (no
// more of the searched text: nothing of it but those bytes can be read back
// through the handle). The match needs neither the caller's text nor the
// RegexHandle once it exists.
struct MatchHandle {
    std::size_t start;
    std::size_t end;
    // Whether bytes() holds the text between start and end; not when the
    // core broke its rule of reporting bounds on character boundaries
    // inside the text, and quarn_match_text then gives nothing.
    bool has_text;
    // Whether the block is of the size the threads' caches keep (kHandleBlockBytes).
    bool small_block;

    [[nodiscard]] char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
    [[nodiscard]] const char* bytes() const noexcept { return reinterpret_cast<const char*>(this + 1); }
};
static_assert(std::is_trivially_destructible_v<MatchHandle>, "quarn_free_match frees the block as it is");

namespace quarn {
namespace {

constexpr char kOutOfMemory[] = "out of memory";

char* out_of_memory_message() noexcept { return const_cast<char*>(kOutOfMemory); }

// A malloc'd NUL-terminated copy of `bytes`, or null when memory runs out.
char* new_c_string(std::string_view bytes) noexcept {
    auto* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (copy == nullptr) return nullptr;
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    return copy;
}

// Stores a new copy of `message` in the caller's error slot, if it gave one.
void store_error(char** slot, std::string_view message) noexcept {
    if (slot == nullptr) return;
    char* copy = new_c_string(message);
    *slot = copy != nullptr ? copy : out_of_memory_message();
}

void store_failure(char** slot, ffi::Failure failure, std::string_view fault_message) noexcept {
    if (slot == nullptr) return;
    if (failure == ffi::Failure::OutOfMemory) {
        *slot = out_of_memory_message();
    } else {
        store_error(slot, fault_message);
    }
}

// Positions leave this face as C ints; beyond 2^31 the low 32 bits are all
// an int can carry.
int to_c_position(std::size_t pos) noexcept {
    return static_cast<int>(static_cast<std::uint32_t>(pos));
}

bool is_char_boundary(std::string_view text, std::size_t pos) noexcept {
    if (pos == 0 || pos == text.size()) return true;
    return pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// Whether a buffer function has a handle and a text to read.
bool has_handle_and_input(const RegexHandle* regex, const char* input, std::size_t length) noexcept {
    return regex != nullptr && (input != nullptr || length == 0);
}

enum class Utf8Check { Check, TakeOnTrust };

// The buffer functions' checks of a text's bytes: the length, then UTF-8
// (one pass), unless the caller vouched for them.
std::expected<std::string_view, std::string_view> checked_text(const char* input, std::size_t length,
                                                               Utf8Check utf8 = Utf8Check::Check) noexcept {
    // A span holds offsets as ptrdiff_t; a longer buffer could not be reported.
    if (length > static_cast<std::size_t>(PTRDIFF_MAX)) return std::unexpected("input is too long");
    // The empty text as "", not as a null pointer: the core passes its
    // bytes to memmem and the like, which take no null pointer even for no
    // bytes.
    const std::string_view text = length == 0 ? std::string_view("") : std::string_view(input, length);
    if (utf8 == Utf8Check::Check && !ffi::valid_utf8_buffer(text)) return std::unexpected("input is not valid UTF-8");
    return text;
}

// Match handles come and go at the rate of searches: in a loop of
// quarn_find and quarn_free_match over short texts, malloc and free would
// be a good part of each call. The blocks of short matches are all of one
// size, and each thread keeps a few of them, freed, to hand out again. A
// handle may be freed on another thread than the one that made it: its
// block joins the cache of the thread that frees it (a block from malloc
// may go back to free from any thread), so blocks move between threads and
// no cache is ever shared. A thread's cache goes back to free when the
// thread ends, and a handle freed after that, by a thread-local destructor
// that runs later, goes straight back too. Longer matches have blocks of
// their own size, from malloc and back to free; a failed malloc fails the
// call as it always did, whatever the cache holds.
constexpr std::size_t kHandleBlockBytes = 64;
constexpr std::size_t kInlineMatchBytes = kHandleBlockBytes - sizeof(MatchHandle);
constexpr std::size_t kCachedBlocks = 8;

// A thread's cache is a thread_local, which this library reads through a
// TLS descriptor where the compiler offers them (-mtls-dialect=gnu2 on
// x86-64, src/ffi/CMakeLists.txt; the only kind on AArch64): a call of a
// few instructions that the loader sets up, where the older access of a
// shared library calls __tls_get_addr, and that works for a library
// loaded by dlopen as for one linked in. Constant-initialized and
// trivially destructible, so reading it needs no guard and its storage
// lasts as long as the thread.
struct BlockCache {
    std::array<void*, kCachedBlocks> blocks{};
    std::size_t count = 0;
    // How many blocks it may hold: none until the thread's first freed
    // handle opens it, and none again once the thread's end has closed it.
    std::size_t room = 0;
    bool opened = false;
};
constinit thread_local BlockCache t_blocks;

// Closes the thread's cache when the thread ends, and gives its blocks back
// to free.
struct CacheCloser {
    CacheCloser() = default;
    CacheCloser(const CacheCloser&) = delete;
    CacheCloser& operator=(const CacheCloser&) = delete;
    ~CacheCloser() {
        BlockCache& cache = t_blocks;
        cache.room = 0;
        while (cache.count > 0) std::free(cache.blocks[--cache.count]);
    }
};

// A block for a handle that holds `bytes` matched bytes, or null when
// memory runs out.
void* new_handle_block(std::size_t bytes) noexcept {
    if (bytes > kInlineMatchBytes) return std::malloc(sizeof(MatchHandle) + bytes);
    BlockCache& cache = t_blocks;
    if (cache.count > 0) return cache.blocks[--cache.count];
    return std::malloc(kHandleBlockBytes);
}

// A freed block of the cache's size that the cache has no room for: the
// thread's first, which opens the cache (out of line, as it runs once a
// thread), or one after the cache is full or closed, which goes to free.
[[gnu::noinline]] void free_uncached_block(MatchHandle* match) noexcept {
    BlockCache& cache = t_blocks;
    if (!cache.opened) {
        cache.opened = true;
        thread_local CacheCloser closer;  // its destructor runs at the thread's end
        cache.room = kCachedBlocks;
        if (cache.count < cache.room) {
            cache.blocks[cache.count++] = match;
            return;
        }
    }
    std::free(match);
}

void free_handle_block(MatchHandle* match) noexcept {
    BlockCache& cache = t_blocks;
    if (match->small_block & (cache.count < cache.room)) [[likely]] {
        cache.blocks[cache.count++] = match;
        return;
    }
    if (match->small_block) {
        free_uncached_block(match);
    } else {
        std::free(match);
    }
}

// Copies n bytes, at most kInlineMatchBytes, in a few moves of fixed size
// that overlap as n requires: a call of memcpy for a short match costs more
// than the copy.
template <std::size_t kBytes>
void move_bytes(char* to, const char* from, std::size_t at) noexcept {
    std::memcpy(to + at, from + at, kBytes);
}

inline void copy_short(char* to, const char* from, std::size_t n) noexcept {
    static_assert(kInlineMatchBytes <= 48, "three moves of 16 bytes cover a short match");
    if (n >= 16) {
        move_bytes<16>(to, from, 0);
        if (n > 32) move_bytes<16>(to, from, 16);
        move_bytes<16>(to, from, n - 16);
    } else if (n >= 8) {
        move_bytes<8>(to, from, 0);
        move_bytes<8>(to, from, n - 8);
    } else if (n >= 4) {
        move_bytes<4>(to, from, 0);
        move_bytes<4>(to, from, n - 4);
    } else if (n != 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// A new MatchHandle for the match [start, end) the core found in `text`, or
// null when memory runs out. The core reports bounds on character
// boundaries; should a match break that rule, the handle still gives its
// start and end but no text, rather than a text cut inside a character or
// read outside the input.
[[gnu::always_inline]] inline MatchHandle* new_match_handle(std::string_view text, std::size_t start,
                                                           std::size_t end) noexcept {
    const bool has_text =
        start <= end && end <= text.size() && is_char_boundary(text, start) && is_char_boundary(text, end);
    const std::size_t length = has_text ? end - start : 0;
    void* block = new_handle_block(length);
    if (block == nullptr) return nullptr;
    auto* handle = new (block) MatchHandle{start, end, has_text, length <= kInlineMatchBytes};
    if (length <= kInlineMatchBytes) {
        copy_short(handle->bytes(), text.data() + start, length);
    } else {
        std::memcpy(handle->bytes(), text.data() + start, length);
    }
    return handle;
}

// The text of a NUL-terminated input, or nothing when it is not UTF-8:
// measured and checked in one pass (ffi/c_text.h).
[[gnu::always_inline]] inline std::optional<std::string_view> checked_c_text(const char* input) noexcept {
    const ffi::MeasuredText measured = ffi::measure_c_text(input);
    const std::string_view text(input, measured.length);
    if (!ffi::valid_utf8_from(text, measured.first_non_ascii)) return std::nullopt;
    return text;
}

// Captures cost work only when asked for and when there are groups to place.
Want want_for(const RegexHandle& regex, std::size_t nspans) noexcept {
    return nspans > 1 && regex.regex.nfa().group_count > 1 ? Want::Captures : Want::Bounds;
}

quarn_span to_span(std::size_t start, std::size_t end) noexcept {
    return {static_cast<std::ptrdiff_t>(start), static_cast<std::ptrdiff_t>(end)};
}

// spans[0] the whole match, spans[i] group i; -1, -1 for a group that took
// no part or that the pattern does not have.
void place_spans(const Match& m, quarn_span* spans, std::size_t nspans) noexcept {
    if (nspans == 0) return;
    spans[0] = to_span(m.start, m.end);
    for (std::size_t i = 1; i < nspans; ++i) {
        const bool took_part = i < m.captures.size() && m.captures[i].has_value();
        spans[i] = took_part ? to_span(m.captures[i]->first, m.captures[i]->second) : quarn_span{-1, -1};
    }
}

// Whether the match and the groups below `nspans` (those handed on) lie
// inside a text of `length` bytes.
bool lies_within(const Match& m, std::size_t length, std::size_t nspans) noexcept {
    if (m.start > m.end || m.end > length) return false;
    const std::size_t groups = std::min(nspans, m.captures.size());
    for (std::size_t i = 1; i < groups; ++i) {
        const auto& group = m.captures[i];
        if (group && (group->first > group->second || group->second > length)) return false;
    }
    return true;
}

std::vector<const char*> group_name_table(const Nfa& nfa) {
    std::vector<const char*> names(nfa.group_count, nullptr);
    for (const auto& [name, number] : nfa.group_names) {
        if (number != 0 && number < names.size()) names[number] = name.c_str();
    }
    return names;
}

// "MAJOR.MINOR.PATCH" from the header's macros, built when this file is
// compiled, so that the string and the macros cannot disagree.
struct VersionText {
    std::array<char, 3 * 20 + 3> text{};
};

constexpr VersionText render_version(std::array<unsigned long long, 3> parts) {
    VersionText v;
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) v.text[at++] = '.';
        char digits[20] = {};
        std::size_t n = 0;
        unsigned long long value = parts[i];
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) v.text[at++] = digits[--n];
    }
    return v;
}

constexpr VersionText kVersion =
    render_version({QUARN_VERSION_MAJOR, QUARN_VERSION_MINOR, QUARN_VERSION_PATCH});

}  // namespace
}  // namespace quarn

extern "C" [[gnu::visibility("default")]] RegexHandle* quarn_compile(const char* pattern,
                                                                     char** error) {
    if (pattern == nullptr) {
        quarn::store_error(error, "pattern is null");
        return nullptr;
    }
    const std::string_view text(pattern);
    if (!quarn::is_valid_utf8(text)) {
        quarn::store_error(error, "pattern is not valid UTF-8");
        return nullptr;
    }
    auto handle = quarn::ffi::guard([&]() -> RegexHandle* {
        auto regex = quarn::Regex::new_(text);
        if (!regex) {
            quarn::store_error(error, quarn::to_string(regex.error()));
            return nullptr;
        }
        auto handle = std::make_unique<RegexHandle>(RegexHandle{std::move(*regex), {}});
        handle->group_names = quarn::group_name_table(handle->regex.nfa());
        return handle.release();
    });
    if (!handle) {
        quarn::store_failure(error, handle.error(), "panic during regex compilation");
        return nullptr;
    }
    return *handle;
}

namespace quarn {
namespace {

// quarn_find's failures, kept out of its path: on a short text the
// registers and stack a call saves are a good part of the call.
[[gnu::noinline, gnu::cold]] MatchHandle* refuse_find(char** error, const char* message) noexcept {
    store_error(error, message);
    return nullptr;
}

[[gnu::noinline, gnu::cold]] MatchHandle* fail_find(char** error, ffi::Failure failure) noexcept {
    store_failure(error, failure, "panic during regex find");
    return nullptr;
}

// new_match_handle out of line, for the matches that quarn_find's own path
// leaves to it; throws std::bad_alloc when memory runs out.
[[gnu::noinline]] MatchHandle* new_match_handle_or_throw(const char* input, std::size_t length, std::size_t start,
                                                        std::size_t end) {
    MatchHandle* match = new_match_handle(std::string_view(input, length), start, end);
    if (match == nullptr) throw std::bad_alloc();
    return match;
}

}  // namespace
}  // namespace quarn

extern "C" [[gnu::visibility("default")]] MatchHandle* quarn_find(const RegexHandle* regex,
                                                                  const char* input,
                                                                  char** error) {
    // One branch for both tests ("|", not "||").
    if ((regex == nullptr) | (input == nullptr)) [[unlikely]]
        return quarn::refuse_find(error, "invalid handle or input");
    const quarn::ffi::MeasuredText measured = quarn::ffi::measure_c_text(input);
    const std::size_t length = measured.length;
    const std::size_t ascii = measured.first_non_ascii;
    if (!quarn::ffi::valid_utf8_from(std::string_view(input, length), ascii))
        return quarn::refuse_find(error, "input is not valid UTF-8");
    // The handle is made where the match is, rather than the match handed
    // out of the guard first: a copy of bounds just stored would wait for
    // those stores, and on a short text that is a good part of the call.
    // The text goes in as its two words for the same reason: a view copied
    // into the lambda would be stored in halves and read back whole, which
    // stalls. A short match inside the text's ASCII prefix, where every
    // offset is a character boundary, takes a block of the thread's cache
    // here; any other goes through new_match_handle.
    return quarn::ffi::guard(
        [regex, input, length, ascii]() -> MatchHandle* {
            const quarn::Regex::Bounds m = regex->regex.find_bounds(std::string_view(input, length));
            if (!m.found()) return nullptr;
            quarn::BlockCache& cache = quarn::t_blocks;
            // The four tests in one branch: each is cheap, and a branch
            // apiece would cost more than they do.
            const bool in_prefix = (m.start <= m.end) & (m.end <= ascii);
            if (in_prefix & (m.end - m.start <= quarn::kInlineMatchBytes) & (cache.count > 0)) [[likely]] {
                auto* handle = new (cache.blocks[--cache.count]) MatchHandle{m.start, m.end, true, true};
                quarn::copy_short(handle->bytes(), input + m.start, m.end - m.start);
                return handle;
            }
            return quarn::new_match_handle_or_throw(input, length, m.start, m.end);
        },
        [error](quarn::ffi::Failure failure) noexcept { return quarn::fail_find(error, failure); });
}

extern "C" [[gnu::visibility("default")]] int quarn_is_match(const RegexHandle* regex,
                                                             const char* input) {
    if (regex == nullptr || input == nullptr) return 0;
    const auto checked = quarn::checked_c_text(input);
    if (!checked) return 0;
    const std::size_t length = checked->size();  // as in quarn_find
    const auto matched =
        quarn::ffi::guard([regex, input, length] { return regex->regex.is_match(std::string_view(input, length)); });
    return matched.value_or(false) ? 1 : 0;
}

extern "C" [[gnu::visibility("default")]] int quarn_match_start(const MatchHandle* match) {
    return match == nullptr ? -1 : quarn::to_c_position(match->start);
}

extern "C" [[gnu::visibility("default")]] int quarn_match_end(const MatchHandle* match) {
    return match == nullptr ? -1 : quarn::to_c_position(match->end);
}

// The matched bytes hold no NUL, the text having been measured up to the
// first one, so the result is exactly the matched text.
extern "C" [[gnu::visibility("default")]] char* quarn_match_text(const MatchHandle* match) {
    if (match == nullptr || !match->has_text) return nullptr;
    return quarn::new_c_string(std::string_view(match->bytes(), match->end - match->start));
}

extern "C" [[gnu::visibility("default")]] void quarn_free_regex(RegexHandle* regex) {
    delete regex;
}

// The test for null first: a caller that frees whatever quarn_find
// returned, match or not, then pays no call for "no match".
extern "C" [[gnu::visibility("default")]] void quarn_free_match(MatchHandle* match) {
    if (match != nullptr) quarn::free_handle_block(match);
}

extern "C" [[gnu::visibility("default")]] void quarn_free_string(char* s) {
    if (s == quarn::out_of_memory_message()) return;
    std::free(s);
}

// One function under two names: a caller may free any string of ours with
// either, and a pointer to one compares equal to a pointer to the other.
extern "C" [[gnu::visibility("default"), gnu::alias("quarn_free_string")]] void quarn_free_error(
    char* s);

extern "C" [[gnu::visibility("default")]] const char* quarn_version() {
    return quarn::kVersion.text.data();
}

extern "C" [[gnu::visibility("default")]] std::size_t quarn_group_count(const RegexHandle* regex) {
    return regex == nullptr ? 0 : regex->regex.nfa().group_count;
}

extern "C" [[gnu::visibility("default")]] long quarn_group_index(const RegexHandle* regex, const char* name) {
    if (regex == nullptr || name == nullptr) return -1;
    // Hashing the name may allocate (a std::string key); a failure is "no such name".
    const auto number = quarn::ffi::guard([&]() -> long {
        const auto& names = regex->regex.nfa().group_names;
        const auto found = names.find(std::string(name));
        return found == names.end() ? -1 : static_cast<long>(found->second);
    });
    return number.value_or(-1);
}

extern "C" [[gnu::visibility("default")]] const char* quarn_group_name(const RegexHandle* regex,
                                                                       std::size_t group) {
    if (regex == nullptr || group >= regex->group_names.size()) return nullptr;
    return regex->group_names[group];
}

extern "C" [[gnu::visibility("default")]] int quarn_search(const RegexHandle* regex, const char* input,
                                                           std::size_t length, std::size_t start,
                                                           quarn_span* spans, std::size_t nspans,
                                                           char** error) {
    if (!quarn::has_handle_and_input(regex, input, length)) {
        quarn::store_error(error, "invalid handle or input");
        return -1;
    }
    if (spans == nullptr && nspans != 0) {
        quarn::store_error(error, "spans is null");
        return -1;
    }
    const auto text = quarn::checked_text(input, length);
    if (!text) {
        quarn::store_error(error, text.error());
        return -1;
    }
    if (start > text->size()) {
        quarn::store_error(error, "start is past the end of the input");
        return -1;
    }
    if (!quarn::is_char_boundary(*text, start)) {
        quarn::store_error(error, "start is not on a character boundary");
        return -1;
    }
    const auto found = quarn::ffi::guard([&]() -> int {
        const quarn::Want want = quarn::want_for(*regex, nspans);
        // Fewer spans than groups: a walk that places only those asked.
        const auto match = want == quarn::Want::Captures && nspans < regex->regex.nfa().group_count
                               ? quarn::Matches(regex->regex, *text, want, start, nspans).next()
                               : regex->regex.find_at(*text, start, want);
        if (!match) return 0;
        quarn::place_spans(*match, spans, nspans);
        return 1;
    });
    if (!found) {
        quarn::store_failure(error, found.error(), "panic during regex find");
        return -1;
    }
    return *found;
}

namespace quarn {
namespace {

MatchesHandle* start_walk(const RegexHandle* regex, const char* input, std::size_t length, std::size_t nspans,
                          char** error, Utf8Check utf8) noexcept {
    if (!has_handle_and_input(regex, input, length)) {
        store_error(error, "invalid handle or input");
        return nullptr;
    }
    const auto text = checked_text(input, length, utf8);
    if (!text) {
        store_error(error, text.error());
        return nullptr;
    }
    auto handle = ffi::guard([&] {
        return new MatchesHandle{Matches(regex->regex, *text, want_for(*regex, nspans), 0, nspans), text->size(), nspans,
                                 std::nullopt};
    });
    if (!handle) {
        store_failure(error, handle.error(), "panic during regex find");
        return nullptr;
    }
    return *handle;
}

}  // namespace
}  // namespace quarn

extern "C" [[gnu::visibility("default")]] MatchesHandle* quarn_find_all(const RegexHandle* regex,
                                                                        const char* input,
                                                                        std::size_t length,
                                                                        std::size_t nspans,
                                                                        char** error) {
    return quarn::start_walk(regex, input, length, nspans, error, quarn::Utf8Check::Check);
}

// The engines read nothing outside the text whatever its bytes, and every
// step of a walk checks that its match lies inside the text, so a walk over
// bytes wrongly vouched for stays inside them and ends; only its matches
// mean nothing. tests/c/unchecked_test.cpp walks such bytes with every
// engine.
extern "C" [[gnu::visibility("default")]] MatchesHandle* quarn_find_all_unchecked(const RegexHandle* regex,
                                                                                  const char* input,
                                                                                  std::size_t length,
                                                                                  std::size_t nspans,
                                                                                  char** error) {
    return quarn::start_walk(regex, input, length, nspans, error, quarn::Utf8Check::TakeOnTrust);
}

extern "C" [[gnu::visibility("default")]] int quarn_matches_next(MatchesHandle* matches, quarn_span* spans,
                                                                 std::size_t nspans, char** error) {
    if (matches == nullptr) {
        quarn::store_error(error, "invalid handle or input");
        return -1;
    }
    if (spans == nullptr && nspans != 0) {
        quarn::store_error(error, "spans is null");
        return -1;
    }
    if (nspans > matches->nspans) {
        quarn::store_error(error, "nspans exceeds the walk's");
        return -1;
    }
    if (matches->failure) {
        quarn::store_failure(error, *matches->failure, "panic during regex find");
        return -1;
    }
    const auto found = quarn::ffi::guard([&]() -> int {
        const auto match = matches->matches.next();
        if (!match) return 0;
        // Spans inside the buffer, whatever bytes an unchecked walk was given.
        quarn::check(quarn::lies_within(*match, matches->length, nspans), "a match lies outside the text");
        quarn::place_spans(*match, spans, nspans);
        return 1;
    });
    if (!found) {
        matches->failure = found.error();
        quarn::store_failure(error, found.error(), "panic during regex find");
        return -1;
    }
    return *found;
}

extern "C" [[gnu::visibility("default")]] void quarn_free_matches(MatchesHandle* matches) {
    delete matches;
}

extern "C" [[gnu::visibility("default")]] int quarn_replace(const RegexHandle* regex, const char* input,
                                                            std::size_t length, const char* replacement,
                                                            std::size_t count, char** output,
                                                            std::size_t* output_length, char** error) {
    if (!quarn::has_handle_and_input(regex, input, length) || output == nullptr) {
        quarn::store_error(error, "invalid handle or input");
        return -1;
    }
    if (replacement == nullptr) {
        quarn::store_error(error, "replacement is null");
        return -1;
    }
    const auto text = quarn::checked_text(input, length);
    if (!text) {
        quarn::store_error(error, text.error());
        return -1;
    }
    const std::string_view tmpl(replacement);
    if (!quarn::is_valid_utf8(tmpl)) {
        quarn::store_error(error, "replacement is not valid UTF-8");
        return -1;
    }
    auto result = quarn::ffi::guard([&] {
        return quarn::substitute(regex->regex, quarn::Replacement::parse(tmpl), *text, count);
    });
    if (!result) {
        quarn::store_failure(error, result.error(), "panic during regex replace");
        return -1;
    }
    char* buffer = quarn::new_c_string(*result);
    if (buffer == nullptr) {
        quarn::store_failure(error, quarn::ffi::Failure::OutOfMemory, "panic during regex replace");
        return -1;
    }
    *output = buffer;
    if (output_length != nullptr) *output_length = result->size();
    return 0;
}

// Interruptible searches: the caller's stop function becomes the search's
// Interrupt (engine/interrupt.h). A stop is noted here as it is asked, so
// that a search ending in SearchInterrupted, which the guard reports as a
// fault, is told apart from one.
namespace quarn {
namespace {

struct CStop {
    quarn_stop_fn stop;
    void* data;
    bool stopped = false;
};

bool ask_c_stop(void* p) {
    auto* c = static_cast<CStop*>(p);
    c->stopped = c->stop(c->data) != 0;
    return c->stopped;
}

// Runs search() with the caller's stop function installed, and what it
// returned, or stores the failure (the "search interrupted" message when
// the caller stopped it) and gives nothing.
template <typename Search>
auto interruptible(const RegexHandle* regex, const char* input, quarn_stop_fn stop, void* data, char** error,
                   Search search) noexcept -> std::optional<std::invoke_result_t<Search&, std::string_view>> {
    if (regex == nullptr || input == nullptr) {
        store_error(error, "invalid handle or input");
        return std::nullopt;
    }
    const auto text = checked_c_text(input);
    if (!text) {
        store_error(error, "input is not valid UTF-8");
        return std::nullopt;
    }
    CStop c{stop, data};
    const Interrupt interrupt{ask_c_stop, &c};
    const InterruptScope scope(stop != nullptr ? &interrupt : nullptr);
    auto result = ffi::guard([&] { return search(*text); });
    if (!result) {
        if (c.stopped) {
            store_error(error, "search interrupted");
        } else {
            store_failure(error, result.error(), "panic during regex find");
        }
        return std::nullopt;
    }
    return std::move(*result);
}

}  // namespace
}  // namespace quarn

extern "C" [[gnu::visibility("default")]] MatchHandle* quarn_find_interruptible(const RegexHandle* regex,
                                                                                const char* input,
                                                                                quarn_stop_fn stop, void* data,
                                                                                char** error) {
    const auto found = quarn::interruptible(regex, input, stop, data, error, [&](std::string_view text) {
        return std::pair{text, regex->regex.find(text, quarn::Want::Bounds)};
    });
    if (!found || !found->second) return nullptr;
    MatchHandle* match = quarn::new_match_handle(found->first, found->second->start, found->second->end);
    if (match == nullptr) quarn::store_failure(error, quarn::ffi::Failure::OutOfMemory, "panic during regex find");
    return match;
}

extern "C" [[gnu::visibility("default")]] int quarn_is_match_interruptible(const RegexHandle* regex,
                                                                           const char* input, quarn_stop_fn stop,
                                                                           void* data, char** error) {
    const auto matched = quarn::interruptible(regex, input, stop, data, error,
                                              [&](std::string_view text) { return regex->regex.is_match(text); });
    if (!matched) return -1;
    return *matched ? 1 : 0;
}
