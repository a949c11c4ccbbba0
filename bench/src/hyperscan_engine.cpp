// Hyperscan in block mode, and the memchr bandwidth row.
//
// Hyperscan reports every end of a match it finds, in order of the end,
// rather than non-overlapping matches under a rule: its count is that of
// the match ends reported, shown beside the others and never checked, and
// its speed is shown apart from the best peer. Flags: UTF-8, the leading
// flag group's i, m, s, and empty matches allowed.

#include "engines.h"

#include <cstring>
#include <memory>

#if QUARN_BENCH_HAVE_HYPERSCAN
#include <hs.h>
#endif

namespace quarn::bench {

#if QUARN_BENCH_HAVE_HYPERSCAN

namespace {

struct HsPattern {
    hs_database_t* database = nullptr;
    hs_scratch_t* scratch = nullptr;
    HsPattern() = default;
    HsPattern(const HsPattern&) = delete;
    HsPattern& operator=(const HsPattern&) = delete;
    ~HsPattern() {
        hs_free_scratch(scratch);
        hs_free_database(database);
    }
};

struct ScanState {
    std::uint64_t count = 0;
    Progress* progress = nullptr;
};

int on_match(unsigned int, unsigned long long, unsigned long long to, unsigned int, void* context) {
    auto* state = static_cast<ScanState*>(context);
    ++state->count;
    state->progress->store(static_cast<std::size_t>(to), std::memory_order_relaxed);
    return 0;
}

}  // namespace

std::optional<Engine> hyperscan_engine() {
    Engine e;
    e.name = "hyperscan";
    e.best_peer = false;
    e.unchecked = true;
    e.compile_counter = [](const Benchmark& b) -> std::expected<Counter, std::string> {
        const LeadingFlags lead = split_leading_flags(b.pattern_std);
        unsigned flags = HS_FLAG_UTF8 | HS_FLAG_ALLOWEMPTY;
        if (lead.case_insensitive) flags |= HS_FLAG_CASELESS;
        if (lead.multi_line) flags |= HS_FLAG_MULTILINE;
        if (lead.dot_all) flags |= HS_FLAG_DOTALL;
        auto pattern = std::make_shared<HsPattern>();
        const std::string body(lead.body);
        hs_compile_error_t* error = nullptr;
        if (hs_compile(body.c_str(), flags, HS_MODE_BLOCK, nullptr, &pattern->database, &error) != HS_SUCCESS) {
            std::string message = "Hyperscan: " + std::string(error != nullptr ? error->message : "cannot compile");
            hs_free_compile_error(error);
            return std::unexpected(message);
        }
        if (hs_alloc_scratch(pattern->database, &pattern->scratch) != HS_SUCCESS)
            return std::unexpected("Hyperscan: cannot allocate scratch space");
        return [pattern](std::string_view text, Progress& progress) -> std::expected<Tally, std::string> {
            ScanState state{.count = 0, .progress = &progress};
            if (hs_scan(pattern->database, text.data(), static_cast<unsigned>(text.size()), 0, pattern->scratch,
                        on_match, &state) != HS_SUCCESS)
                return std::unexpected("Hyperscan: scan failed");
            return Tally{.count = state.count, .g1sum = 0};
        };
    };
    return e;
}

#else

std::optional<Engine> hyperscan_engine() { return std::nullopt; }

#endif

Engine memchr_engine() {
    Engine e;
    e.name = "memchr";
    e.best_peer = false;
    e.unchecked = true;
    e.compile_counter = [](const Benchmark&) -> std::expected<Counter, std::string> {
        return [](std::string_view text, Progress& progress) -> std::expected<Tally, std::string> {
            Tally tally;
            const char* p = text.data();
            const char* const end = p + text.size();
            while (p < end) {
                const void* hit = std::memchr(p, '\0', static_cast<std::size_t>(end - p));
                if (hit == nullptr) break;
                ++tally.count;
                p = static_cast<const char*>(hit) + 1;
            }
            progress.store(text.size(), std::memory_order_relaxed);
            return tally;
        };
    };
    return e;
}

}  // namespace quarn::bench
