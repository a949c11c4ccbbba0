// PCRE2 with its JIT compiler, leftmost-first. Compiled with UTF and
// DOLLAR_ENDONLY, so that "$" without (?m) holds only at the end of the text
// as in the other engines; \d \w \s \b stay ASCII (no UCP). Matching goes
// through pcre2_jit_match, which does not check the subject's UTF-8: the
// runner validates every haystack once when it loads it. A 64 MiB JIT stack
// keeps deep patterns from failing on stack space. A pattern the JIT refuses
// is reported as an error rather than measured on the interpreter.

#include "engines.h"

#include <memory>

#include <pcre2.h>  // PCRE2_CODE_UNIT_WIDTH=8 comes from the build

namespace quarn::bench {

namespace {

// Owns one compiled pattern and what matching it needs. Not shared between
// threads: the benchmark searches from one thread.
struct Pcre2Pattern {
    pcre2_code* code = nullptr;
    pcre2_match_data* match_data = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;
    pcre2_match_context* match_context = nullptr;

    Pcre2Pattern() = default;
    Pcre2Pattern(const Pcre2Pattern&) = delete;
    Pcre2Pattern& operator=(const Pcre2Pattern&) = delete;
    ~Pcre2Pattern() {
        pcre2_match_context_free(match_context);
        pcre2_jit_stack_free(jit_stack);
        pcre2_match_data_free(match_data);
        pcre2_code_free(code);
    }

    // The match from pos: its return code as pcre2_match gives it.
    int match(std::string_view text, std::size_t pos) const {
        return pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos, 0,
                               match_data, match_context);
    }
};

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

std::expected<std::shared_ptr<Pcre2Pattern>, std::string> compile_pcre2(const Benchmark& b) {
    auto p = std::make_shared<Pcre2Pattern>();
    int error = 0;
    PCRE2_SIZE offset = 0;
    p->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(b.pattern_std.data()), b.pattern_std.size(),
                            PCRE2_UTF | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
    if (!p->code) return std::unexpected("PCRE2: " + pcre2_message(error) + " at " + std::to_string(offset));
    if (pcre2_jit_compile(p->code, PCRE2_JIT_COMPLETE) != 0) return std::unexpected("PCRE2: JIT compilation failed");
    p->match_data = pcre2_match_data_create_from_pattern(p->code, nullptr);
    p->match_context = pcre2_match_context_create(nullptr);
    p->jit_stack = pcre2_jit_stack_create(32 * 1024, 64 * 1024 * 1024, nullptr);
    if (!p->match_data || !p->match_context || !p->jit_stack) return std::unexpected("PCRE2: out of memory");
    pcre2_jit_stack_assign(p->match_context, nullptr, p->jit_stack);
    return p;
}

}  // namespace

Engine pcre2_engine() {
    Engine e;
    e.name = "pcre2-jit";
    e.rule = Rule::First;
    e.compile_counter = [](const Benchmark& b) -> std::expected<Counter, std::string> {
        auto pattern = compile_pcre2(b);
        if (!pattern) return std::unexpected(pattern.error());
        const bool spans = b.model == Model::CountSpans;
        return [p = *pattern, spans](std::string_view text, Progress& progress) -> std::expected<Tally, std::string> {
            Tally tally;
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(p->match_data);
            std::size_t pos = 0;
            while (pos <= text.size()) {
                const int rc = p->match(text, pos);
                if (rc == PCRE2_ERROR_NOMATCH) break;
                if (rc < 0) return std::unexpected("PCRE2: " + pcre2_message(rc));
                const std::size_t start = ovector[0];
                const std::size_t end = ovector[1];
                ++tally.count;
                if (spans && rc > 1 && ovector[2] != PCRE2_UNSET) tally.g1sum += ovector[3] - ovector[2];
                progress.store(end, std::memory_order_relaxed);
                pos = next_search_start(text, start, end);
            }
            return tally;
        };
    };
    e.compile_finder = [](const Benchmark& b) -> std::expected<Finder, std::string> {
        auto pattern = compile_pcre2(b);
        if (!pattern) return std::unexpected(pattern.error());
        return [p = *pattern](std::string_view text) { return p->match(text, 0) >= 0; };
    };
    return e;
}

}  // namespace quarn::bench
