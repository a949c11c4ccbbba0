#pragma once
// Which files directory search leaves out: gitignore rules, and the globs
// of -g and --type, which are written in the same syntax.
//
// The rules are git's, as its documentation gives them: a blank line or one
// starting with "#" is no rule; trailing blanks are dropped unless escaped;
// "!" in front re-includes what an earlier rule excluded; a "/" at the end
// makes the rule hold only for directories; a rule with a "/" anywhere else
// is anchored at the directory of its file and matched against the path
// from there, one without is matched against the last component of a path
// at any depth. "*" and "?" match within one component, "[...]" is a class,
// and "**" as a whole component matches any number of components ("**/a",
// "a/**", "a/**/b"). The last rule that matches a path decides. What a
// directory excludes is never looked into, so nothing below it can be
// re-included; the walk (walk.h) gets that for free.
//
// Tested by tests/cli/cli_test.cpp against `git check-ignore` on a
// generated tree.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::cli {

enum class Verdict { None, Ignore, Include };

// Whether text matches pattern in the glob syntax above ("/" separates
// components; the whole of text must match).
[[nodiscard]] bool glob_matches(std::string_view pattern, std::string_view text);

struct IgnoreRule {
    std::string glob;  // without the "!", the trailing "/" and a leading "/"
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;  // matched against the whole relative path
    bool operator==(const IgnoreRule&) const = default;
};

// The rules of one ignore file (or of the -g globs), in order.
class IgnoreRules {
public:
    [[nodiscard]] static IgnoreRules parse(std::string_view text);
    void add(std::string_view line);

    // The verdict of the last rule that matches path (relative to the
    // directory the rules belong to, components separated by "/").
    [[nodiscard]] Verdict match(std::string_view path, bool is_dir) const;
    [[nodiscard]] bool empty() const { return rules_.empty(); }
    [[nodiscard]] const std::vector<IgnoreRule>& rules() const { return rules_; }

private:
    std::vector<IgnoreRule> rules_;
};

// One named file type of --type: the globs its file names match.
struct FileType {
    std::string_view name;
    std::vector<std::string_view> globs;
};

[[nodiscard]] const std::vector<FileType>& file_types();
[[nodiscard]] const FileType* find_file_type(std::string_view name);

}  // namespace quarn::cli
