// Prefilter; see prefilter.h.

#include "engine/prefilter.h"

#include <cstring>

namespace quarn {

// next_prefix when there is a literal or a prefix to look for.
std::size_t Prefilter::find_prefix(std::string_view text, std::size_t pos) const {
    if (literals) {
        const auto hit = literals->find(text, pos);
        return hit ? hit->start : text.size() + 1;
    }
    // Too little text left for the prefix: no match. This also keeps an
    // empty view, whose data may be null, away from memmem.
    if (text.size() - pos < prefix.size()) return text.size() + 1;
    const void* hit = ::memmem(text.data() + pos, text.size() - pos, prefix.data(), prefix.size());
    if (hit == nullptr) return text.size() + 1;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

}  // namespace quarn
