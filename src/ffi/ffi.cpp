// The C interface: the functions over two opaque handles declared in
// include/quarn.h. It is a thin layer over Regex and adds no behaviour of its
// own beyond checking what C can get wrong: null pointers and bytes that are
// not UTF-8 are refused on entry, before the core sees them.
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
// Strings handed out (match texts, error messages) come from malloc and go
// back through quarn_free_string. The one string not from malloc is the
// "out of memory" message: when memory is gone, a copy of it could not be
// made either, and leaving the error slot empty would make a failed search
// look like a search without a match. It is static, and quarn_free_string
// knows to leave it alone.
//
// Searches ask the core for bounds only (Want::Bounds): this face reports no
// groups, so it never pays for them.
//
// Tested by tests/c/ (the C program, the shared case tables through this
// face, the exported symbols, an installed build) and
// tests/unit/ffi_guard_test.cpp.

#include "quarn.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/interrupt.h"
#include "engine/regex.h"
#include "error/error.h"
#include "ffi/guard.h"
#include "unicode/utf8.h"

struct RegexHandle {
    quarn::Regex regex;
};

struct MatchHandle {
    quarn::Match match;
    // The searched text, up to and without its NUL: the match needs neither
    // the caller's buffer nor the RegexHandle once it exists.
    std::string text;
};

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
        return new RegexHandle{std::move(*regex)};
    });
    if (!handle) {
        quarn::store_failure(error, handle.error(), "panic during regex compilation");
        return nullptr;
    }
    return *handle;
}

extern "C" [[gnu::visibility("default")]] MatchHandle* quarn_find(const RegexHandle* regex,
                                                                  const char* input,
                                                                  char** error) {
    if (regex == nullptr || input == nullptr) {
        quarn::store_error(error, "invalid handle or input");
        return nullptr;
    }
    const std::string_view text(input);
    if (!quarn::is_valid_utf8(text)) {
        quarn::store_error(error, "input is not valid UTF-8");
        return nullptr;
    }
    auto found = quarn::ffi::guard([&]() -> MatchHandle* {
        auto match = regex->regex.find(text, quarn::Want::Bounds);
        if (!match) return nullptr;
        return new MatchHandle{std::move(*match), std::string(text)};
    });
    if (!found) {
        quarn::store_failure(error, found.error(), "panic during regex find");
        return nullptr;
    }
    return *found;
}

extern "C" [[gnu::visibility("default")]] int quarn_is_match(const RegexHandle* regex,
                                                             const char* input) {
    if (regex == nullptr || input == nullptr) return 0;
    const std::string_view text(input);
    if (!quarn::is_valid_utf8(text)) return 0;
    const auto matched = quarn::ffi::guard([&] { return regex->regex.is_match(text); });
    return matched.value_or(false) ? 1 : 0;
}

extern "C" [[gnu::visibility("default")]] int quarn_match_start(const MatchHandle* match) {
    return match == nullptr ? -1 : quarn::to_c_position(match->match.start);
}

extern "C" [[gnu::visibility("default")]] int quarn_match_end(const MatchHandle* match) {
    return match == nullptr ? -1 : quarn::to_c_position(match->match.end);
}

// The core reports positions on character boundaries; should a match ever
// break that rule, the text is refused (null) rather than cut inside a
// character or read outside the copy. The copy holds no NUL, having been
// measured up to the first one, so the result is exactly the matched bytes.
extern "C" [[gnu::visibility("default")]] char* quarn_match_text(const MatchHandle* match) {
    if (match == nullptr) return nullptr;
    const std::string_view text = match->text;
    const std::size_t start = match->match.start;
    const std::size_t end = match->match.end;
    if (start > end || end > text.size() || !quarn::is_char_boundary(text, start) ||
        !quarn::is_char_boundary(text, end)) {
        return nullptr;
    }
    return quarn::new_c_string(text.substr(start, end - start));
}

extern "C" [[gnu::visibility("default")]] void quarn_free_regex(RegexHandle* regex) {
    delete regex;
}

extern "C" [[gnu::visibility("default")]] void quarn_free_match(MatchHandle* match) {
    delete match;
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
    return "0.1.0";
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
    const std::string_view text(input);
    if (!is_valid_utf8(text)) {
        store_error(error, "input is not valid UTF-8");
        return std::nullopt;
    }
    CStop c{stop, data};
    const Interrupt interrupt{ask_c_stop, &c};
    const InterruptScope scope(stop != nullptr ? &interrupt : nullptr);
    auto result = ffi::guard([&] { return search(text); });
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
    const auto found = quarn::interruptible(regex, input, stop, data, error, [&](std::string_view text) -> MatchHandle* {
        auto match = regex->regex.find(text, quarn::Want::Bounds);
        if (!match) return nullptr;
        return new MatchHandle{std::move(*match), std::string(text)};
    });
    return found.value_or(nullptr);
}

extern "C" [[gnu::visibility("default")]] int quarn_is_match_interruptible(const RegexHandle* regex,
                                                                           const char* input, quarn_stop_fn stop,
                                                                           void* data, char** error) {
    const auto matched = quarn::interruptible(regex, input, stop, data, error,
                                              [&](std::string_view text) { return regex->regex.is_match(text); });
    if (!matched) return -1;
    return *matched ? 1 : 0;
}
