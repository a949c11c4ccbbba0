// Prefilter; see prefilter.h.

#include "engine/prefilter.h"

#include <cstring>

namespace quarn {

std::size_t Prefilter::next_prefix(std::string_view text, std::size_t pos) const {
    if (pos > text.size()) return pos;
    if (literals) {
        const auto hit = literals->find(text, pos);
        return hit ? hit->start : text.size() + 1;
    }
    if (!has_prefix()) return pos;
    // Too little text left for the prefix: no match. This also keeps an
    // empty view, whose data may be null, away from memmem.
    if (text.size() - pos < prefix.size()) return text.size() + 1;
    const void* hit = ::memmem(text.data() + pos, text.size() - pos, prefix.data(), prefix.size());
    if (hit == nullptr) return text.size() + 1;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

}  // namespace quarn
