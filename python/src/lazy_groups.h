#pragma once
// Groups placed the first time one is read. Searches for both modules ask
// the engine for bounds only; a match of a pattern with groups keeps its
// bounds in bytes and a GroupSource, which every match of one call (one
// search, one findall, one finditer, one sub) shares. The source holds the
// Python object that owns the compiled pattern and the searched str, so a
// match still outlives the caller's Regex and text; and, made on the first
// placement, one engine search state over that text (Matches::captures_of),
// so lookaround answers carry over from one placement to the next. A read
// of one group places the groups up to it only (the walk over the match
// stops once they are placed), keeping the source for a later read of a
// group above them, which places them all; once all are placed, a match
// keeps its groups and lets the source go. Placing gives exactly the groups
// the search with captures reports; only the time moves, to the first read,
// and a match whose groups are never read never pays it.
//
// Placing is not stopped by signals: it walks one match, not the text.
//
// Threads: everything here runs with the interpreter attached. Under the
// interpreter lock nothing more is needed; in a free-threaded interpreter
// the source's count is atomic, its search state takes a lock, and a match
// is placed inside a critical section on the match object. (The module
// quarn declares that it needs no interpreter lock; quarn_re does not.)
// Tested by python/tests/test_lazy_groups.py and test_faults.py.

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "binding.h"
#include "engine/interrupt.h"
#include "engine/regex.h"
#include "error/fault.h"
#include "positions.h"

namespace quarn::python {

// A half-open range of str indices.
struct CharSpan {
    std::size_t start;
    std::size_t end;
};

class GroupSource;

// The groups of one match once placed, a view of one block of words from
// the interpreter's allocator (fast for small blocks; every placement and
// every free runs attached): four header words, the number of entries
// (groups plus the whole match), the words per group, the entries placed
// (groups below it; all of them, or a leading part) and a link; then per
// group placed its span as str indices and, on a text that is not ASCII, as
// byte offsets (for templates); on ASCII text both are the same numbers. A
// block of a leading part links to the GroupSource it holds a reference to;
// a block of all groups, to the block of a leading part it replaced, if
// any, which lives on with it (a reader may still hold a view of it). A
// view of nothing stands for a pattern without groups.
class PlacedGroups {
public:
    static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

    // The block for the groups of core match m below `placed` (all of them
    // when `placed` reaches their number), whose byte offsets `positions`
    // converts (`ascii`: they are the str indices), linked to `link`; freed
    // by destroy. MemoryError when it cannot be had.
    [[nodiscard]] static std::size_t* new_block(const Match& m, CharPositions& positions, bool ascii,
                                                std::size_t placed, void* link) {
        const std::size_t count = std::max<std::size_t>(m.captures.size(), 1);
        placed = std::clamp<std::size_t>(placed, 1, count);
        const std::size_t stride = ascii ? 2 : 4;
        const std::size_t words = kHeader + (placed - 1) * stride;
        auto* block = static_cast<std::size_t*>(PyMem_Malloc(words * sizeof(std::size_t)));
        if (block == nullptr) {
            PyErr_NoMemory();
            throw PythonErrorSet{};
        }
        block[0] = count;
        block[1] = stride;
        block[2] = placed;
        block[3] = reinterpret_cast<std::size_t>(link);
        for (std::size_t g = 1; g < placed; ++g) {
            std::size_t* entry = block + kHeader + (g - 1) * stride;
            const auto& span = m.captures[g];
            if (!span) {
                entry[0] = entry[1] = kAbsent;
                continue;
            }
            entry[0] = positions.char_pos(span->first);
            entry[1] = positions.char_pos(span->second);
            if (!ascii) {
                entry[2] = span->first;
                entry[3] = span->second;
            }
        }
        return block;
    }
    // Frees the block and the one it replaced; the source a block of a
    // leading part links to is the caller's to release.
    static void destroy(const std::size_t* block) noexcept {
        if (complete(block) && block[3] != 0) PyMem_Free(reinterpret_cast<void*>(block[3]));
        PyMem_Free(const_cast<std::size_t*>(block));
    }
    [[nodiscard]] static bool complete(const std::size_t* block) noexcept { return block[2] == block[0]; }
    // The source a block of a leading part holds.
    [[nodiscard]] static GroupSource* source_of(const std::size_t* block) noexcept {
        return reinterpret_cast<GroupSource*>(block[3]);
    }
    // Whether the block holds group g (all groups when g is kAllGroups).
    [[nodiscard]] static bool holds(const std::size_t* block, std::size_t g) noexcept {
        return complete(block) || g < block[2];
    }

    explicit PlacedGroups(const std::size_t* block) noexcept : block_(block) {}

    // The number of entries, group 0 included (of a view of all groups).
    [[nodiscard]] std::size_t size() const noexcept { return block_ != nullptr ? block_[0] : 1; }
    // Group g's span as str indices; nothing for a group that took no part
    // or that the pattern lacks, and for g == 0. The view holds g.
    [[nodiscard]] std::optional<CharSpan> chars(std::size_t g) const noexcept {
        if (g == 0 || g >= size()) return std::nullopt;
        const std::size_t* entry = entry_of(g);
        if (entry[0] == kAbsent) return std::nullopt;
        return CharSpan{entry[0], entry[1]};
    }
    // The core match [byte_start, byte_end] with these groups (of a view of
    // all groups).
    [[nodiscard]] Match core(std::size_t byte_start, std::size_t byte_end) const {
        Match m{{}, byte_start, byte_end};
        if (block_ == nullptr) return m;
        m.captures.resize(size());
        const std::size_t bytes = block_[1] == 4 ? 2 : 0;
        for (std::size_t g = 1; g < size(); ++g) {
            const std::size_t* entry = entry_of(g);
            if (entry[0] != kAbsent) m.captures[g].emplace(entry[bytes], entry[bytes + 1]);
        }
        return m;
    }

private:
    static constexpr std::size_t kHeader = 4;
    [[nodiscard]] const std::size_t* entry_of(std::size_t g) const noexcept {
        return block_ + kHeader + (g - 1) * block_[1];
    }

    const std::size_t* block_;
};

class GroupSource {
public:
    // Borrows `regex`, which `owner` keeps alive, and `utf8`, the UTF-8 of
    // (a prefix of) the exact str `string`; takes a reference to each.
    GroupSource(PyObject* owner, const Regex& regex, PyObject* string, std::string_view utf8,
                bool ascii)
        : owner_(PyRef::borrow(owner)), string_(PyRef::borrow(string)), regex_(regex), utf8_(utf8),
          ascii_(ascii) {}
    GroupSource(const GroupSource&) = delete;
    GroupSource& operator=(const GroupSource&) = delete;

    void retain() noexcept { ++refs_; }
    void release() noexcept {
        if (--refs_ == 0) delete this;
    }

    // The groups of the match [byte_start, byte_end] of this text, whose
    // start is str index char_start: those up to `upto` (all of them for
    // kAllGroups). A block of a leading part links to this source (the
    // caller gives it a reference); a block of all groups to `replaced`.
    [[nodiscard]] std::size_t* place(std::size_t byte_start, std::size_t byte_end, std::size_t char_start,
                                      std::size_t upto, const std::size_t* replaced) {
#ifdef Py_GIL_DISABLED
        // PyMutex lets the thread detach while it waits, so a wait here
        // never holds up the interpreter's pauses of every thread.
        PyMutex_Lock(&mutex_);
        struct Unlock {
            PyMutex* mutex;
            ~Unlock() { PyMutex_Unlock(mutex); }
        } const unlock{&mutex_};
#endif
        // A search state polls the Interrupt in force when it was made for
        // as long as it lives (interrupt.h), so the one kept here is made
        // and used only where none is in force. Inside a scope that has one
        // (a signal handler reading groups while a search polls, say) a
        // state of its own places the groups and ends with the call.
        std::optional<Match> m;
        std::size_t placed = kAllGroups;
        if (current_interrupt() != nullptr) {
            m = regex_.captures_of(utf8_, byte_start, byte_end);
        } else {
            if (!search_) search_.emplace(regex_, utf8_, Want::Captures);
            // The bounds are a match a search of this text reported.
            if (upto != kAllGroups) placed = upto + 1;
            m = search_->captures_of(byte_start, byte_end, placed, true);
        }
        check(m.has_value(), "groups placed on bounds the search never reported");
        // Groups lie near their match: walk from its start, either way.
        CharPositions positions(utf8_, ascii_, byte_start, char_start);
        void* link = placed < m->captures.size() ? static_cast<void*>(this)
                                                 : const_cast<std::size_t*>(replaced);
        return PlacedGroups::new_block(*m, positions, ascii_, placed, link);
    }

private:
    ~GroupSource() = default;

#ifdef Py_GIL_DISABLED
    std::atomic<std::size_t> refs_{1};
    PyMutex mutex_{};
#else
    std::size_t refs_ = 1;
#endif
    PyRef owner_;
    PyRef string_;
    const Regex& regex_;
    std::string_view utf8_;
    bool ascii_;
    std::optional<Matches> search_;
};

// One counted reference to a GroupSource, or none (a pattern without groups).
class SourceRef {
public:
    SourceRef() noexcept = default;
    // A new source, holding its first reference.
    SourceRef(PyObject* owner, const Regex& regex, PyObject* string, std::string_view utf8, bool ascii)
        : source_(new GroupSource(owner, regex, string, utf8, ascii)) {}
    SourceRef(SourceRef&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
    SourceRef& operator=(SourceRef&& other) noexcept {
        SourceRef old(std::move(*this));
        source_ = std::exchange(other.source_, nullptr);
        return *this;
    }
    SourceRef(const SourceRef&) = delete;
    SourceRef& operator=(const SourceRef&) = delete;
    ~SourceRef() {
        if (source_ != nullptr) source_->release();
    }

    // Another reference to the same source.
    [[nodiscard]] SourceRef share() const noexcept {
        if (source_ != nullptr) source_->retain();
        return SourceRef(source_);
    }
    [[nodiscard]] GroupSource* get() const noexcept { return source_; }
    // Gives the reference up to a holder that releases it itself.
    [[nodiscard]] GroupSource* leak() && noexcept { return std::exchange(source_, nullptr); }
    explicit operator bool() const noexcept { return source_ != nullptr; }

private:
    explicit SourceRef(GroupSource* source) noexcept : source_(source) {}
    GroupSource* source_ = nullptr;
};

// A match's groups: waiting on a source, placed, or none at all; one word.
// The low bit tells placed groups from a source (both are allocations,
// aligned to at least eight bytes). The word changes at most twice: from a
// source to placed groups (all of them, or a leading part holding the
// source), and from a leading part to all of them. Placed groups never
// change after, and a part replaced lives on with the block replacing it,
// so a view taken of it stays good; the word is atomic so that a reader in
// a free-threaded interpreter sees the groups whole (free of cost where the
// interpreter lock serialises everything).
class LazyGroups {
public:
    LazyGroups() noexcept = default;
    explicit LazyGroups(SourceRef source) noexcept
        : word_(reinterpret_cast<std::uintptr_t>(std::move(source).leak())) {}
    // Moves and destruction happen only while no other thread can see the
    // value (a match being built or freed): plain loads and stores.
    LazyGroups(LazyGroups&& other) noexcept : word_(other.take()) {}
    LazyGroups& operator=(LazyGroups&& other) noexcept {
        if (this != &other) {
            clear();
            word_.store(other.take(), std::memory_order_relaxed);
        }
        return *this;
    }
    LazyGroups(const LazyGroups&) = delete;
    LazyGroups& operator=(const LazyGroups&) = delete;
    ~LazyGroups() { clear(); }

    // Whether there are no groups at all (made without a source): never
    // placed, so the bounds given to get() go unread.
    [[nodiscard]] bool none() const noexcept { return word_.load(std::memory_order_relaxed) == 0; }

    // The placed groups, placing them first if they wait (in a critical
    // section on `self`, the match object holding this value); a view of
    // nothing for a pattern without groups. A view that holds group `upto`
    // at least (kAllGroups: every group, as size() and core() need). A
    // failed placement (an interrupt, no memory) leaves the groups waiting.
    [[nodiscard]] PlacedGroups get(PyObject* self, std::size_t byte_start, std::size_t byte_end,
                                   std::size_t char_start, std::size_t upto = kAllGroups) {
        const std::uintptr_t word = word_.load(std::memory_order_acquire);
        if (word == 0) return PlacedGroups(nullptr);
        if (!is_source(word) && PlacedGroups::holds(placed(word), upto)) return PlacedGroups(placed(word));
        return PlacedGroups(locked(self, [&]() -> const std::size_t* {
            const std::uintptr_t now = word_.load(std::memory_order_acquire);
            if (!is_source(now)) {
                const std::size_t* part = placed(now);
                if (PlacedGroups::holds(part, upto)) return part;  // placed meanwhile by another thread
                // A leading part: all of them now, from the source it holds,
                // the part living on with the block that replaces it.
                GroupSource* source = PlacedGroups::source_of(part);
                std::size_t* block = source->place(byte_start, byte_end, char_start, kAllGroups, part);
                word_.store(reinterpret_cast<std::uintptr_t>(block) | kPlaced, std::memory_order_release);
                source->release();
                return block;
            }
            auto* source = reinterpret_cast<GroupSource*>(now);
            std::size_t* block = source->place(byte_start, byte_end, char_start, upto, nullptr);
            word_.store(reinterpret_cast<std::uintptr_t>(block) | kPlaced, std::memory_order_release);
            // A leading part keeps this value's reference for the rest.
            if (PlacedGroups::complete(block)) source->release();
            return block;
        }));
    }

private:
    static constexpr std::uintptr_t kPlaced = 1;

    [[nodiscard]] static bool is_source(std::uintptr_t word) noexcept { return word != 0 && (word & kPlaced) == 0; }
    [[nodiscard]] static const std::size_t* placed(std::uintptr_t word) noexcept {
        return reinterpret_cast<const std::size_t*>(word & ~kPlaced);
    }
    [[nodiscard]] std::uintptr_t take() noexcept {
        const std::uintptr_t word = word_.load(std::memory_order_relaxed);
        word_.store(0, std::memory_order_relaxed);
        return word;
    }
    void clear() noexcept {
        const std::uintptr_t word = take();
        if (word == 0) return;
        if (is_source(word)) {
            reinterpret_cast<GroupSource*>(word)->release();
            return;
        }
        const std::size_t* block = placed(word);
        if (!PlacedGroups::complete(block)) PlacedGroups::source_of(block)->release();
        PlacedGroups::destroy(block);
    }

    template <typename Body>
    static const std::size_t* locked(PyObject* self, Body&& body) {
#ifdef Py_GIL_DISABLED
        const std::size_t* result = nullptr;
        std::exception_ptr failure;
        Py_BEGIN_CRITICAL_SECTION(self);
        try {
            result = body();
        } catch (...) {
            failure = std::current_exception();
        }
        Py_END_CRITICAL_SECTION();
        if (failure) std::rethrow_exception(failure);
        return result;
#else
        static_cast<void>(self);
        return body();
#endif
    }

    std::atomic<std::uintptr_t> word_{0};
};

}  // namespace quarn::python
