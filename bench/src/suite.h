#pragma once
// The benchmark definitions: one row of the suite file per benchmark, each
// with the pattern twice (the common syntax the peers read, and quarn's
// dialect), the haystack it searches whole, and the counts a correct engine
// must report under each of the two match rules. A run that gets another
// count is wrong, however fast it was.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::bench {

// count: non-overlapping matches over the whole haystack. count-spans: the
// same, plus the sum of the byte lengths of group 1 over those matches.
enum class Model { Count, CountSpans };

// The answer a count run gives; g1sum stays 0 under Model::Count.
struct Tally {
    std::uint64_t count = 0;
    std::uint64_t g1sum = 0;
    bool operator==(const Tally&) const = default;
};

struct Benchmark {
    std::string name;
    std::string haystack;  // file name under the haystacks directory
    int repeat = 1;        // the haystack searched is this many copies of the file, one after another
    Model model = Model::Count;
    std::string pattern_std;
    std::string pattern_quarn;
    Tally expected_longest;  // leftmost start, then the longest match
    Tally expected_first;    // leftmost start, then the first alternative (backtracking order)
    // Whether GNU grep -oE agrees with expected_longest (no match crosses a line).
    bool line_countable = false;
    std::string note;
};

[[nodiscard]] std::expected<std::vector<Benchmark>, std::string> load_suite(const std::string& path);
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::string& path);
// The first `count` distinct words (runs of ASCII letters) of a haystack, in
// the order they first appear, as one alternation; empty when the haystack
// cannot be read or has fewer words (compile.cpp).
[[nodiscard]] std::string word_alternation(const std::string& haystack_path, std::size_t count);

[[nodiscard]] std::string to_string(Model model);

}  // namespace quarn::bench
