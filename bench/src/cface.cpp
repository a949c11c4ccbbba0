// The C face, opened with dlopen so that the benchmark neither links nor
// needs libquarn.so: without it the short-text rows of the C face are shown
// as skipped. The function types are those of the public header; the
// handles stay opaque here.

#include "engines.h"

#include <dlfcn.h>

#include <memory>

namespace quarn::bench {

namespace {

struct CFunctions {
    void* (*compile)(const char* pattern, char** error) = nullptr;
    void* (*find)(const void* regex, const char* input, char** error) = nullptr;
    int (*is_match)(const void* regex, const char* input) = nullptr;
    void (*free_regex)(void* regex) = nullptr;
    void (*free_match)(void* match) = nullptr;
    void (*free_error)(char* error) = nullptr;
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
    return face;
}

}  // namespace quarn::bench
