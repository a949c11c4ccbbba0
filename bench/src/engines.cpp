// What every engine's count loop shares: the step after a match and the
// reading of a leading flag group.

#include "engines.h"

#include "unicode/utf8.h"

namespace quarn::bench {

std::size_t next_search_start(std::string_view text, std::size_t start, std::size_t end) {
    if (end > start) return end;
    if (end >= text.size()) return text.size() + 1;  // an empty match at the end: done
    return end + utf8_len(static_cast<unsigned char>(text[end]));
}

LeadingFlags split_leading_flags(std::string_view pattern) {
    LeadingFlags flags{.body = pattern};
    if (!pattern.starts_with("(?")) return flags;
    const std::size_t close = pattern.find(')');
    if (close == std::string_view::npos) return flags;
    const std::string_view letters = pattern.substr(2, close - 2);
    if (letters.empty() || letters.find_first_not_of("ims") != std::string_view::npos) return flags;
    flags.case_insensitive = letters.find('i') != std::string_view::npos;
    flags.multi_line = letters.find('m') != std::string_view::npos;
    flags.dot_all = letters.find('s') != std::string_view::npos;
    flags.body = pattern.substr(close + 1);
    return flags;
}

}  // namespace quarn::bench
