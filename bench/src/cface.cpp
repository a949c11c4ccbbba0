// The C face, opened with dlopen so that the benchmark neither links nor
// needs libquarn.so: without it the short-text rows and the walk section of
// the C face are shown as skipped. The function types are those of the
// public header (the buffer functions' are taken from it with decltype); the
// handles stay opaque here.
//
// The walk counts every match with quarn_find_all and quarn_matches_next,
// as a C program lists the matches of a buffer: one span per match for
// `count`, two (the match and group 1) for `count-spans`; and the same walk
// started by quarn_find_all_unchecked, which leaves out the UTF-8 check.

#include "engines.h"

#include <dlfcn.h>

#include <memory>

#include "quarn.h"

namespace quarn::bench {

namespace {

struct CFunctions {
    void* (*compile)(const char* pattern, char** error) = nullptr;
    void* (*find)(const void* regex, const char* input, char** error) = nullptr;
    int (*is_match)(const void* regex, const char* input) = nullptr;
    void (*free_regex)(void* regex) = nullptr;
    void (*free_match)(void* match) = nullptr;
    void (*free_error)(char* error) = nullptr;
    decltype(&quarn_find_all) find_all = nullptr;
    decltype(&quarn_find_all_unchecked) find_all_unchecked = nullptr;
    decltype(&quarn_matches_next) matches_next = nullptr;
    decltype(&quarn_free_matches) free_matches = nullptr;
};

// One compiled pattern of the C face, freed with it.
struct CRegex {
    CFunctions functions;
    void* handle = nullptr;
    CRegex(const CFunctions& f, void* h) : functions(f), handle(h) {}
    CRegex(const CRegex&) = delete;
    CRegex& operator=(const CRegex&) = delete;
    ~CRegex() { functions.free_regex(handle); }
};

template <typename F>
bool resolve(void* library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(library, name));
    return slot != nullptr;
}

std::expected<std::shared_ptr<const CRegex>, std::string> compile_c(const CFunctions& f, const Benchmark& b) {
    char* error = nullptr;
    void* handle = f.compile(b.pattern_quarn.c_str(), &error);
    if (!handle) {
        std::string message = error ? error : "quarn_compile failed";
        f.free_error(error);
        return std::unexpected(message);
    }
    return std::make_shared<const CRegex>(f, handle);
}

}  // namespace

std::expected<CFace, std::string> load_cface(const std::string& library_path) {
    // Kept open for the life of the process: compiled handles point into it.
    void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::unexpected(std::string("cannot load the C face: ") + dlerror());
    CFunctions f;
    if (!resolve(library, "quarn_compile", f.compile) || !resolve(library, "quarn_find", f.find) ||
        !resolve(library, "quarn_is_match", f.is_match) || !resolve(library, "quarn_free_regex", f.free_regex) ||
        !resolve(library, "quarn_free_match", f.free_match) || !resolve(library, "quarn_free_error", f.free_error))
        return std::unexpected("the C face lacks a quarn_* function: " + library_path);
    const bool walks = resolve(library, "quarn_find_all", f.find_all) &&
                       resolve(library, "quarn_matches_next", f.matches_next) &&
                       resolve(library, "quarn_free_matches", f.free_matches);

    CFace face;
    face.find.name = "quarn_find (C)";
    face.find.compile_finder = [f](const Benchmark& b) -> std::expected<Finder, std::string> {
        auto regex = compile_c(f, b);
        if (!regex) return std::unexpected(regex.error());
        return [regex = *regex](std::string_view text) {
            const auto& fn = regex->functions;
            void* match = fn.find(regex->handle, text.data(), nullptr);
            fn.free_match(match);
            return match != nullptr;
        };
    };
    face.is_match.name = "quarn_is_match (C)";
    face.is_match.compile_finder = [f](const Benchmark& b) -> std::expected<Finder, std::string> {
        auto regex = compile_c(f, b);
        if (!regex) return std::unexpected(regex.error());
        return [regex = *regex](std::string_view text) {
            return regex->functions.is_match(regex->handle, text.data()) == 1;
        };
    };
    face.walk.name = "quarn_find_all (C)";
    face.unchecked_walk.name = "quarn_find_all_unchecked (C)";
    // The walk started by `start` (quarn_find_all or quarn_find_all_unchecked).
    const auto counter = [f](decltype(&quarn_find_all) start) {
        return [f, start](const Benchmark& b) -> std::expected<Counter, std::string> {
            auto regex = compile_c(f, b);
            if (!regex) return std::unexpected(regex.error());
            const std::size_t nspans = b.model == Model::CountSpans ? 2 : 1;
            return [regex = *regex, nspans, start](std::string_view text, Progress& progress)
                       -> std::expected<Tally, std::string> {
                const auto& fn = regex->functions;
                char* error = nullptr;
                const auto* handle = static_cast<const RegexHandle*>(regex->handle);
                MatchesHandle* walk = start(handle, text.data(), text.size(), nspans, &error);
                quarn_span spans[2];
                Tally tally;
                int step = walk == nullptr ? -1 : 1;
                while (walk != nullptr && (step = fn.matches_next(walk, spans, nspans, &error)) == 1) {
                    ++tally.count;
                    if (nspans == 2 && spans[1].start >= 0)
                        tally.g1sum += static_cast<std::uint64_t>(spans[1].end - spans[1].start);
                    progress.store(static_cast<std::size_t>(spans[0].end), std::memory_order_relaxed);
                }
                fn.free_matches(walk);
                if (step == -1) {
                    std::string message = error != nullptr ? error : "the walk failed";
                    fn.free_error(error);
                    return std::unexpected(message);
                }
                return tally;
            };
        };
    };
    if (walks) face.walk.compile_counter = counter(f.find_all);
    if (walks && resolve(library, "quarn_find_all_unchecked", f.find_all_unchecked))
        face.unchecked_walk.compile_counter = counter(f.find_all_unchecked);
    return face;
}

}  // namespace quarn::bench
