#pragma once
// Directory search: the files under a directory that the tool searches, in
// a stable order: depth first, the entries of each directory sorted by name.
//
// Left out, as other recursive searchers leave them out: hidden files and
// directories (a name starting with ".") unless --hidden; what .ignore
// files exclude, and inside a git work tree what .gitignore files,
// .git/info/exclude and the global excludes file (core.excludesFile, else
// $XDG_CONFIG_HOME/git/ignore) exclude, unless --no-ignore; symbolic links
// unless --follow (a link back to a directory being walked is not followed
// twice); anything but regular files. The ignore files of the directories
// above the one searched count too, up to the top of the work tree.
//
// Precedence, strongest first: the -g globs (matched against the path as
// printed; a file no positive glob matches is left out), then .ignore rules, then .gitignore rules (deeper
// files before shallower), then .git/info/exclude, then the global file,
// then --type, then hiddenness. A rule that re-includes a path ("!x") also
// lets a hidden path in.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options.h"

namespace quarn::cli {

// What the walk reports: a file to search, or a problem or a skip to note.
struct WalkEvent {
    enum class Kind { File, Error, Skipped };
    Kind kind;
    std::string path;    // as printed: the root joined with the path below it
    std::string detail;  // File: the path to open; Error: the reason; Skipped: why
};

// The rules in force in one directory: its own ignore files, then those of
// the directories above it (shared, never changed once made, so that the
// directories below can be listed at once by several threads).
struct DirRules;

// The walk of one root, one directory at a time: list(dir) gives the
// entries of a directory in order, each a file to search, a directory to
// list in its turn, or a problem or skip to note. Listing the directories
// depth first, each entry where it stands, gives the order walk_directory
// reports. list may be called from several threads at once.
class DirectoryWalk {
public:
    // A directory to list: its path below the root ("" is the root) and
    // the rules of the directory it is in.
    struct Dir {
        std::string rel;
        std::shared_ptr<const DirRules> above;
    };
    struct Entry {
        WalkEvent event;         // for a directory to list: the path as printed, no detail
        std::optional<Dir> dir;  // set for a directory to list
    };
    struct Listing {
        // A directory that cannot be read, or (under --debug) is left out,
        // is one event in place of its entries.
        std::vector<Entry> entries;
    };

    DirectoryWalk(const std::string& root, std::string_view display_root, const Options& options);
    DirectoryWalk(const DirectoryWalk&) = delete;
    DirectoryWalk& operator=(const DirectoryWalk&) = delete;
    ~DirectoryWalk();

    [[nodiscard]] Dir root() const;
    [[nodiscard]] Listing list(const Dir& dir) const;
    // The path of dir as printed.
    [[nodiscard]] std::string shown_path(const std::string& rel) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Walks root (a directory), calling emit for each file to search, each
// error and (when options.debug) each path left out, in order, until emit
// returns false. display_root
// is what paths are printed under ("" prints them relative to root).
void walk_directory(const std::string& root, std::string_view display_root, const Options& options,
                    const std::function<bool(WalkEvent)>& emit);

}  // namespace quarn::cli
