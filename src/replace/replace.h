#pragma once
// Replacement templates: the text that substitution puts in place of each
// match. The backslash is the only escape character: "\1" or "\12" a group
// by number, "\G" the whole match, "\g{n}" / "\g{name}" a group by number or
// name, a backslash before any other character that character; "$" is plain.
// A \g{name} resolves through the pattern's group_names; a reference to a
// group that is unknown or did not take part inserts nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/regex.h"

namespace quarn {

struct ReplacementPart {
    struct Text {
        std::string text;  // never empty
        bool operator==(const Text&) const = default;
    };
    struct GroupNumber {
        std::uint32_t number;
        bool operator==(const GroupNumber&) const = default;
    };
    struct GroupName {
        std::string name;
        bool operator==(const GroupName&) const = default;
    };
    struct WholeMatch {
        bool operator==(const WholeMatch&) const = default;
    };
    std::variant<Text, GroupNumber, GroupName, WholeMatch> part;
    bool operator==(const ReplacementPart&) const = default;
};

struct Replacement {
    std::vector<ReplacementPart> parts;  // no two Text parts adjacent

    [[nodiscard]] static Replacement parse(std::string_view tmpl);

    // The replacement text for match m of `text`; names resolve through
    // `group_names` (the compiled pattern's).
    [[nodiscard]] std::string expand(std::string_view text, const Match& m,
                                     const std::unordered_map<std::string, std::uint32_t>& group_names) const;
    void expand_into(std::string& out, std::string_view text, const Match& m,
                     const std::unordered_map<std::string, std::uint32_t>& group_names) const;

    // Whether expanding reads any capture group (if not, searches may skip captures).
    [[nodiscard]] bool uses_groups() const;
};

// Replaces the first `count` matches of find_all (all when absent) with the
// expansion of `repl`, in one pass over the text.
[[nodiscard]] std::string substitute(const Regex& regex, const Replacement& repl,
                                     std::string_view text, std::optional<std::uint64_t> count);

}  // namespace quarn
