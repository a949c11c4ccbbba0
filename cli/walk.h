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

#include <functional>
#include <string>
#include <string_view>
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

// Walks root (a directory), calling emit for each file to search, each
// error and (when options.debug) each path left out, in order, until emit
// returns false. display_root
// is what paths are printed under ("" prints them relative to root).
void walk_directory(const std::string& root, std::string_view display_root, const Options& options,
                    const std::function<bool(WalkEvent)>& emit);

}  // namespace quarn::cli
