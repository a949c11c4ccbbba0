#pragma once
// Groups placed the first time one is read. Searches for both modules ask
// the engine for bounds only; a match of a pattern with groups keeps its
// bounds in bytes and a GroupSource, which every match of one call (one
// search, one findall, one finditer, one sub) shares. The source holds the
// Python object that owns the compiled pattern and the searched str, so a
// match still outlives the caller's Regex and text; and, made on the first
// placement, one engine search state over that text (Matches::captures_of),
// so lookaround answers carry over from one placement to the next. Once
// placed, a match keeps its groups and lets the source go. Placing gives
// exactly the groups the search with captures reports; only the time moves,
// to the first read, and a match whose groups are never read never pays it.
//
// A caller that lets signals stop its searches (signals.h) places in the
// same scope, so a long placement can be interrupted like a search.
//
// Threads: everything here runs with the interpreter attached. Under the
// interpreter lock nothing more is needed; in a free-threaded interpreter
// the source's count is atomic, its search state takes a lock, and a match
// is placed inside a critical section on the match object.
// Tested by python/tests/test_lazy_groups.py.

#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#ifdef Py_GIL_DISABLED
#include <mutex>
#endif

#include "binding.h"
#include "engine/regex.h"
#include "error/fault.h"
#include "positions.h"

namespace quarn::python {

// A half-open range of str indices.
struct CharSpan {
    std::size_t start;
    std::size_t end;
};

// The groups of one match once placed, a view of one allocation: per group
// its span as str indices and as byte offsets (for templates), indexed by
// group number. Entry 0 (the whole match, which the match itself holds)
// records the number of entries instead. A view of nothing stands for a
// pattern without groups.
class PlacedGroups {
public:
    struct Entry {
        std::size_t start = kAbsent;  // str indices
        std::size_t end = kAbsent;
        std::size_t byte_start = 0;
        std::size_t byte_end = 0;
    };
    static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

    // The entries for the groups of core match m, whose byte offsets
    // `positions` converts; freed by destroy.
    [[nodiscard]] static Entry* new_entries(const Match& m, CharPositions& positions) {
        const std::size_t count = std::max<std::size_t>(m.captures.size(), 1);
        auto* entries = new Entry[count];
        entries[0].start = count;
        for (std::size_t g = 1; g < count; ++g) {
            const auto& span = m.captures[g];
            if (!span) continue;
            const std::size_t start = positions.char_pos(span->first);
            entries[g] = Entry{start, positions.char_pos(span->second), span->first, span->second};
        }
        return entries;
    }
    static void destroy(const Entry* entries) noexcept { delete[] entries; }

    explicit PlacedGroups(const Entry* entries) noexcept : entries_(entries) {}

    // The number of entries, group 0 included.
    [[nodiscard]] std::size_t size() const noexcept { return entries_ != nullptr ? entries_[0].start : 1; }
    // Group g's span as str indices; nothing for a group that took no part
    // or that the pattern lacks, and for g == 0.
    [[nodiscard]] std::optional<CharSpan> chars(std::size_t g) const noexcept {
        if (g == 0 || g >= size() || entries_[g].start == kAbsent) return std::nullopt;
        return CharSpan{entries_[g].start, entries_[g].end};
    }
    // The core match [byte_start, byte_end] with these groups.
    [[nodiscard]] Match core(std::size_t byte_start, std::size_t byte_end) const {
        Match m{{}, byte_start, byte_end};
        if (entries_ == nullptr) return m;
        m.captures.resize(size());
        for (std::size_t g = 1; g < size(); ++g)
            if (entries_[g].start != kAbsent) m.captures[g].emplace(entries_[g].byte_start, entries_[g].byte_end);
        return m;
    }

private:
    const Entry* entries_;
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
    // start is str index char_start.
    [[nodiscard]] PlacedGroups::Entry* place(std::size_t byte_start, std::size_t byte_end,
                                      std::size_t char_start) {
#ifdef Py_GIL_DISABLED
        const std::lock_guard lock(mutex_);
#endif
        if (!search_) search_.emplace(regex_, utf8_, Want::Captures);
        const std::optional<Match> m = search_->captures_of(byte_start, byte_end);
        check(m.has_value(), "groups placed on bounds the search never reported");
        // Groups lie near their match: walk from its start, either way.
        CharPositions positions(utf8_, ascii_, byte_start, char_start);
        return PlacedGroups::new_entries(*m, positions);
    }

private:
    ~GroupSource() = default;

#ifdef Py_GIL_DISABLED
    std::atomic<std::size_t> refs_{1};
    std::mutex mutex_;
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
// aligned well beyond one byte). The word changes once, from a source to
// placed groups, which never change after; it is atomic so that a reader
// in a free-threaded interpreter sees the groups whole (free of cost where
// the interpreter lock serialises everything).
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

    // Whether the groups wait to be placed.
    [[nodiscard]] bool waiting() const noexcept { return is_source(word_.load(std::memory_order_acquire)); }

    // The placed groups, placing them first if they wait (in a critical
    // section on `self`, the match object holding this value); a view of
    // nothing for a pattern without groups. A failed placement (an
    // interrupt, no memory) leaves the groups waiting.
    [[nodiscard]] PlacedGroups get(PyObject* self, std::size_t byte_start, std::size_t byte_end,
                                          std::size_t char_start) {
        const std::uintptr_t word = word_.load(std::memory_order_acquire);
        if (!is_source(word)) return PlacedGroups(placed(word));
        return PlacedGroups(locked(self, [&]() -> const PlacedGroups::Entry* {
            const std::uintptr_t now = word_.load(std::memory_order_acquire);
            if (!is_source(now)) return placed(now);  // placed meanwhile by another thread
            auto* source = reinterpret_cast<GroupSource*>(now);
            PlacedGroups::Entry* entries = source->place(byte_start, byte_end, char_start);
            word_.store(reinterpret_cast<std::uintptr_t>(entries) | kPlaced, std::memory_order_release);
            source->release();
            return entries;
        }));
    }

private:
    static constexpr std::uintptr_t kPlaced = 1;

    [[nodiscard]] static bool is_source(std::uintptr_t word) noexcept { return word != 0 && (word & kPlaced) == 0; }
    [[nodiscard]] static const PlacedGroups::Entry* placed(std::uintptr_t word) noexcept {
        return reinterpret_cast<const PlacedGroups::Entry*>(word & ~kPlaced);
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
        } else {
            PlacedGroups::destroy(placed(word));
        }
    }

    template <typename Body>
    static const PlacedGroups::Entry* locked(PyObject* self, Body&& body) {
#ifdef Py_GIL_DISABLED
        const PlacedGroups::Entry* result = nullptr;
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
