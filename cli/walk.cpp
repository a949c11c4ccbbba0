// The directory walk and the layers of ignore rules it keeps on its way
// down; the rules of precedence are at the top of walk.h.

#include "walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "ignore.h"

namespace quarn::cli {

namespace {

namespace fs = std::filesystem;

// Lists one directory at a time and decides, entry by entry, what is searched, descended into or
// left out. The constructor sorts the globs into override rules and loads the rules from above the
// root; each listing then adds a DirRules node that points to its parent's node, so a child sees
// the whole chain without copying it. Rules carry the Source they came from, and excluded() asks
// the sources in a fixed order along that chain. A node is filled before its children receive it
// and is read-only from then on. The recursive walk only flattens these listings into calls of
// emit.
enum class Source { Ignore, GitIgnore, GitExclude, GlobalExclude };

// The rules of one file, and how a path below the walk's root becomes a
// path relative to the file's directory: drop `strip` (the directory, when
// it is below the root) or put `prefix` in front (when it is above).
struct Layer {
    Source source;
    IgnoreRules rules;
    std::string strip;
    std::string prefix;
    std::string file;  // for --debug

    // Expects a path below the layer's directory, which holds because a layer is only reached from
    // that directory's own chain. With strip "src", "src/a/b.c" becomes "a/b.c"; with prefix
    // "src/", "a/b.c" becomes "src/a/b.c". With both empty the path is unchanged.
    [[nodiscard]] std::string relative(const std::string& path) const {
        if (!strip.empty()) return path.substr(strip.size() + 1);
        return prefix + path;
    }
};

// Nothing means the file could not be opened; an empty file gives an empty string instead.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only a leading "~/" is expanded: "~/x" with HOME=/h gives "/h/x", since substr(1) keeps the
// slash. Without HOME the path stays as written.
std::string home_path(std::string_view path) {
    if (path.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home != nullptr) return std::string(home) + std::string(path.substr(1));
    }
    return std::string(path);
}

// core.excludesFile from the user's git configuration, else git's default.
std::string global_excludes_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // An empty XDG_CONFIG_HOME counts as unset. With neither variable usable this is empty, and
    // the steps below that need a directory are skipped.
    const std::string config_dir =
        xdg != nullptr && *xdg != '\0' ? std::string(xdg) : (home != nullptr ? std::string(home) + "/.config" : "");
    std::vector<std::string> configs;
    if (!config_dir.empty()) configs.push_back(config_dir + "/git/config");
    if (home != nullptr) configs.push_back(std::string(home) + "/.gitconfig");
    std::string found;
    // Later files override earlier ones, as git reads them.
    for (const std::string& config : configs) {
        const auto text = read_text(config);
        if (!text) continue;
        std::istringstream lines(*text);
        std::string line;
        bool in_core = false;
        while (std::getline(lines, line)) {
            const auto first = line.find_first_not_of(" \t");
            if (first == std::string::npos) continue;
            line = line.substr(first);
            if (line.front() == '[') {
                // The count ends the name just before the bracket: "[core]" has it at index 5, so
                // four characters are taken. A section with a subsection name keeps it and so does
                // not equal "core".
                std::string section = line.substr(1, line.find(']') - 1);
                std::transform(section.begin(), section.end(), section.begin(), ::tolower);
                in_core = section == "core";
                continue;
            }
            if (!in_core) continue;
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = line.substr(0, eq);
            // For a key that is all blanks the search gives npos, and npos + 1 wraps to 0, so the
            // key is erased whole.
            key.erase(key.find_last_not_of(" \t") + 1);
            std::transform(key.begin(), key.end(), key.begin(), ::tolower);
            if (key != "excludesfile") continue;
            std::string value = line.substr(eq + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            // The carriage return goes too, because getline leaves it on lines that end in CRLF.
            value.erase(value.find_last_not_of(" \t\r") + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            // Overwrites an earlier setting, so the last one read wins. An empty value clears it,
            // and the default is used.
            found = home_path(value);
        }
    }
    if (!found.empty()) return found;
    // The file need not exist: add_layer passes over one it cannot open.
    return config_dir.empty() ? "" : config_dir + "/git/ignore";
}

// Any kind of entry named .git counts, file or directory; an error while looking counts as absent.
bool has_git(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir / ".git", ec);
}

// Reads how a path below the root is put to each layer: precedence as at
// the top of walk.h.
struct Walk {
    // A reference, not a copy: the caller's Options must outlive the DirectoryWalk.
    const Options& options;
    IgnoreRules overrides;
    // Set once a glob without "!" is given; from then on a file that no glob matches is left out.
    bool has_positive_glob = false;
    std::string root;
    std::string display_root;

    // The root "/" is handled apart so that "usr" becomes "/usr" and not "//usr".
    std::string full_path(const std::string& rel) const {
        if (rel.empty()) return root;
        return root == "/" ? "/" + rel : root + "/" + rel;
    }
    std::string shown_path(const std::string& rel) const {
        if (display_root.empty()) return rel;
        return display_root == "/" ? "/" + rel : display_root + "/" + rel;
    }
};

}  // namespace

// One link in a chain from a directory up to the rules above the root. Each node owns a share of
// its parent, so the rules stay alive as long as some listed entry still refers to them.
struct DirRules {
    std::vector<Layer> layers;  // this directory's own, in the order they were added
    std::shared_ptr<const DirRules> above;
    // Starts as the parent's value and turns true at a nested .git; while it is false, excluded()
    // asks only the .ignore rules.
    bool in_repo = false;
    // Under --follow, the directory's identity, so that a link back to a
    // directory on the way down is not followed again.
    std::optional<std::pair<dev_t, ino_t>> id;
};

struct DirectoryWalk::State {
    Walk walk;
    std::shared_ptr<const DirRules> top;  // the ignore files above the root
};

namespace {

// Files that cannot be read or hold no rules add no layer. Callers set at most one of strip and
// prefix; both are empty for a file in the root itself.
void add_layer(std::vector<Layer>& layers, Source source, const fs::path& file, const std::string& strip,
               const std::string& prefix) {
    const auto text = read_text(file);
    if (!text) return;
    IgnoreRules rules = IgnoreRules::parse(*text);
    if (rules.empty()) return;
    layers.push_back(Layer{source, std::move(rules), strip, prefix, file.string()});
}

// The order of these two does not decide which is stronger, as excluded() picks layers by source.
// Both are matched relative to the top of the work tree.
void add_repo_layers(std::vector<Layer>& layers, const fs::path& top, const std::string& strip,
                     const std::string& prefix) {
    const std::string global = global_excludes_path();
    if (!global.empty()) add_layer(layers, Source::GlobalExclude, global, strip, prefix);
    add_layer(layers, Source::GitExclude, top / ".git" / "info" / "exclude", strip, prefix);
}

// The layers of the directories above the root, up to the top of its work tree.
std::shared_ptr<const DirRules> load_ancestors(const std::string& root) {
    auto rules = std::make_shared<DirRules>();
    std::error_code ec;
    const fs::path abs = fs::absolute(root, ec).lexically_normal();
    if (ec) return rules;
    // The work tree the root is in, if any.
    std::optional<fs::path> top;
    // Starts at the root itself and stops at the nearest .git. The filesystem root is its own
    // parent, which ends the search when there is none.
    for (fs::path p = abs;; p = p.parent_path()) {
        if (has_git(p)) {
            top = p;
            break;
        }
        if (p == p.parent_path()) break;
    }
    std::vector<fs::path> above;
    // Starts at the parent, because list_dir reads the root's own ignore files. For /r/src this
    // collects /r and then /.
    for (fs::path p = abs; p != p.parent_path();) {
        p = p.parent_path();
        above.push_back(p);
    }
    // Shallowest first, so that deeper layers come later and win.
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
        // For a root /r/src/lib, the layer of /r gets the prefix "src/lib/", so "a.c" is matched
        // there as "src/lib/a.c".
        std::string prefix = abs.lexically_relative(*it).generic_string() + "/";
        // With the top at /r, the directory /r/src is "src" from there and inside, while / is ".."
        // and outside, so its .gitignore is not read.
        const bool in_tree = top && !it->lexically_relative(*top).empty() &&
                             !it->lexically_relative(*top).generic_string().starts_with("..");
        if (top && *it == *top) add_repo_layers(rules->layers, *it, "", prefix);
        if (in_tree) add_layer(rules->layers, Source::GitIgnore, *it / ".gitignore", "", prefix);
        add_layer(rules->layers, Source::Ignore, *it / ".ignore", "", prefix);
    }
    // The root is not among the directories above, so a work tree that starts at it gets its
    // repository-wide rules here. list_dir leaves them out for the root, which avoids adding them
    // twice.
    if (top && *top == abs) add_repo_layers(rules->layers, abs, "", "");
    rules->in_repo = top.has_value();
    return rules;
}

// Why rel is left out, or nothing when it is searched or walked. rules
// are those of the directory rel is in.
std::optional<std::string> excluded(const Walk& walk, const DirRules& rules, const std::string& rel,
                                    std::string_view name, bool is_dir) {
    const Options& options = walk.options;
    if (!walk.overrides.empty()) {
        // Globs are matched against the path as printed, from the
        // current directory, as in other searchers: "-g 'src/*.c'" means
        // the same wherever the search starts.
        std::string shown = walk.shown_path(rel);
        if (shown.starts_with("./")) shown.erase(0, 2);
        const Verdict v = walk.overrides.match(shown, is_dir);
        // An including glob ends the decision: ignore files, types and hiddenness are not asked.
        if (v == Verdict::Include) return std::nullopt;
        if (v == Verdict::Ignore) return "excluded by a -g glob";
        // Directories are exempt: with "-g '*.c'", "src" matches nothing but must still be entered
        // to reach "src/a.c".
        if (walk.has_positive_glob && !is_dir) return "matched by no -g glob";
    }
    bool included = false;
    if (!options.no_ignore) {
        // The source is the outer loop and depth the inner one, so a .ignore rule far up beats a
        // .gitignore rule next to the file.
        for (const Source source : {Source::Ignore, Source::GitIgnore, Source::GitExclude, Source::GlobalExclude}) {
            if (source != Source::Ignore && !rules.in_repo) continue;
            Verdict v = Verdict::None;
            const Layer* decided = nullptr;
            // Deepest first: this directory's layers, last added first, then those above.
            for (const DirRules* at = &rules; at != nullptr && v == Verdict::None; at = at->above.get()) {
                for (auto it = at->layers.rbegin(); it != at->layers.rend() && v == Verdict::None; ++it) {
                    if (it->source != source) continue;
                    v = it->rules.match(it->relative(rel), is_dir);
                    // Both loops stop at the first verdict, so this ends up at the layer that gave
                    // it, and the message below names the right file.
                    decided = &*it;
                }
            }
            if (v == Verdict::Ignore) return "ignored by " + decided->file;
            if (v == Verdict::Include) {
                // Weaker sources are no longer asked, but a file must still pass the type filters
                // below.
                included = true;
                break;
            }
        }
    }
    if (!is_dir && (!options.types.empty() || !options.types_not.empty())) {
        auto of_type = [&](const std::vector<std::string>& names) {
            for (const std::string& type_name : names) {
                if (const FileType* type = find_file_type(type_name)) {
                    for (std::string_view glob : type->globs) {
                        if (glob_matches(glob, name)) return true;
                    }
                }
            }
            return false;
        };
        // Checked before the selected types, so a file that is both selected and excluded is left
        // out.
        if (of_type(options.types_not)) return "of an excluded type";
        if (!options.types.empty()) {
            if (!of_type(options.types)) return "of no selected type";
            // A file of a selected type is searched even when its name starts with a dot.
            included = true;
        }
    }
    if (!included && !options.hidden && name.starts_with('.')) return "hidden";
    return std::nullopt;
}

// Failures become entries of the listing rather than ending the walk. The new node is filled from
// this directory's ignore files before an entry is judged, because those files apply to its own
// entries.
DirectoryWalk::Listing list_dir(const Walk& walk, const DirectoryWalk::Dir& dir) {
    const Options& options = walk.options;
    DirectoryWalk::Listing listing;
    const std::string& rel = dir.rel;
    const std::string path = walk.full_path(rel);
    // For the root, shown_path would join an empty name and leave a trailing slash, so the display
    // root is used alone.
    const std::string shown = rel.empty() ? walk.display_root : walk.shown_path(rel);
    auto note = [&](WalkEvent::Kind kind, std::string path_shown, std::string detail) {
        if (kind == WalkEvent::Kind::Skipped && !options.debug) return;
        listing.entries.push_back({WalkEvent{kind, std::move(path_shown), std::move(detail)}, std::nullopt});
    };
    auto rules = std::make_shared<DirRules>();
    rules->above = dir.above;
    rules->in_repo = dir.above && dir.above->in_repo;
    // Only links can lead back to a directory on the way down.
    if (options.follow) {
        struct stat st {};
        // stat follows links, so a linked directory gets the identity of its target and can be
        // compared with those above.
        if (::stat(path.c_str(), &st) != 0) {
            note(WalkEvent::Kind::Error, shown, std::strerror(errno));
            return listing;
        }
        // Inode numbers are unique only within one device, so both are kept.
        rules->id = std::make_pair(st.st_dev, st.st_ino);
        // Compares only with directories on the way down: if a/loop links to a, listing a/loop
        // finds a's pair and stops. Two sibling links to one directory elsewhere are both listed.
        for (const DirRules* at = dir.above.get(); at != nullptr; at = at->above.get()) {
            if (at->id == rules->id) {
                note(WalkEvent::Kind::Skipped, walk.shown_path(rel), "a link back to a directory being searched");
                return listing;
            }
        }
    }
    DIR* handle = ::opendir(path.c_str());
    if (handle == nullptr) {
        note(WalkEvent::Kind::Error, shown, std::strerror(errno));
        return listing;
    }
    struct Item {
        std::string name;
        unsigned char type;
    };
    std::vector<Item> items;
    bool has_git_entry = false, has_gitignore = false, has_ignore = false;
    while (const dirent* e = ::readdir(handle)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // The directory's listing says which ignore files are worth opening.
        has_git_entry = has_git_entry || name == ".git";
        has_gitignore = has_gitignore || name == ".gitignore";
        has_ignore = has_ignore || name == ".ignore";
        // The name is copied because a later readdir may overwrite the entry it returned.
        items.push_back({std::string(name), e->d_type});
    }
    ::closedir(handle);
    // readdir promises no order. This one compares bytes, so "B" comes before "a".
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });

    if (!options.no_ignore) {
        const fs::path here(path);
        // Only a nested work tree is handled here; load_ancestors has already dealt with a .git in
        // the root. This must come before the .gitignore test, which relies on in_repo being up to
        // date.
        if (has_git_entry && !rel.empty()) {
            rules->in_repo = true;
            add_repo_layers(rules->layers, here, rel, "");
        }
        if (rules->in_repo && has_gitignore) add_layer(rules->layers, Source::GitIgnore, here / ".gitignore", rel, "");
        if (has_ignore) add_layer(rules->layers, Source::Ignore, here / ".ignore", rel, "");
    }
    std::shared_ptr<const DirRules> shared = rules;
    listing.entries.reserve(items.size());
    for (const Item& item : items) {
        const std::string child = rel.empty() ? item.name : rel + "/" + item.name;
        unsigned char type = item.type;
        // Some filesystems do not report a type. lstat keeps a link a link, so the --follow test
        // below still sees it; an entry that can no longer be examined is dropped without a note.
        if (type == DT_UNKNOWN) {
            struct stat lst {};
            if (::lstat(walk.full_path(child).c_str(), &lst) != 0) continue;
            type = S_ISDIR(lst.st_mode) ? DT_DIR : S_ISLNK(lst.st_mode) ? DT_LNK : S_ISREG(lst.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_LNK) {
            if (!options.follow) {
                note(WalkEvent::Kind::Skipped, walk.shown_path(child), "a symbolic link");
                continue;
            }
            struct stat target {};
            if (::stat(walk.full_path(child).c_str(), &target) != 0) {
                note(WalkEvent::Kind::Error, walk.shown_path(child), std::strerror(errno));
                continue;
            }
            // From here the link counts as what it points to. A dangling link has already been
            // reported as an error, since stat fails on it.
            type = S_ISDIR(target.st_mode) ? DT_DIR : S_ISREG(target.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type != DT_DIR && type != DT_REG) {
            note(WalkEvent::Kind::Skipped, walk.shown_path(child), "not a regular file");
            continue;
        }
        const bool is_dir = type == DT_DIR;
        // Needs the resolved type, as rules can treat directories differently. A directory left
        // out here is never listed, so a rule inside it cannot bring its files back.
        if (auto why = excluded(walk, *shared, child, item.name, is_dir)) {
            note(WalkEvent::Kind::Skipped, walk.shown_path(child), *why);
            continue;
        }
        if (is_dir) {
            // Passes on this directory's rules; the child's own ignore files are read only when it
            // is listed.
            listing.entries.push_back({WalkEvent{WalkEvent::Kind::File, walk.shown_path(child), {}},
                                       DirectoryWalk::Dir{child, shared}});
        } else {
            listing.entries.push_back({WalkEvent{WalkEvent::Kind::File, walk.shown_path(child), walk.full_path(child)},
                                       std::nullopt});
        }
    }
    return listing;
}

// Lists dir and, depth first, the directories in it; false once emit said stop.
bool walk_below(const DirectoryWalk& walk, const DirectoryWalk::Dir& dir, const std::function<bool(WalkEvent)>& emit) {
    // An entry with a directory is replaced, at its place, by that directory's contents, and its
    // own event is not emitted. A false from emit passes up through each level, so no further
    // directory is opened.
    DirectoryWalk::Listing listing = walk.list(dir);
    for (DirectoryWalk::Entry& entry : listing.entries) {
        if (entry.dir) {
            if (!walk_below(walk, *entry.dir, emit)) return false;
        } else if (!emit(std::move(entry.event))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Globs are stored with their sign turned round, because a plain ignore rule leaves out and a "!"
// rule lets in: "-g '*.c'" becomes "!*.c", and "-g '!*.log'" becomes "*.log".
DirectoryWalk::DirectoryWalk(const std::string& root, std::string_view display_root, const Options& options)
    : state_(std::make_unique<State>(State{Walk{options, {}, false, root, std::string(display_root)}, nullptr})) {
    Walk& walk = state_->walk;
    for (const std::string& glob : options.globs) {
        if (glob.starts_with('!')) {
            walk.overrides.add(glob.substr(1));
        } else {
            walk.overrides.add("!" + glob);
            walk.has_positive_glob = true;
        }
    }
    while (walk.root.size() > 1 && walk.root.back() == '/') walk.root.pop_back();
    while (walk.display_root.size() > 1 && walk.display_root.back() == '/') walk.display_root.pop_back();
    // Loaded after the trailing slashes are cut from the root. Under --no-ignore an empty node
    // stands in, so the chain still has an end to point to.
    state_->top = options.no_ignore ? std::make_shared<const DirRules>() : load_ancestors(walk.root);
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
DirectoryWalk::~DirectoryWalk() = default;

DirectoryWalk::Dir DirectoryWalk::root() const { return Dir{"", state_->top}; }

// Only reads the state, which does not change after construction; what a listing builds belongs to
// that call.
DirectoryWalk::Listing DirectoryWalk::list(const Dir& dir) const { return list_dir(state_->walk, dir); }

std::string DirectoryWalk::shown_path(const std::string& rel) const { return state_->walk.shown_path(rel); }

// Returns nothing, so a caller that needs to know whether emit stopped the walk must record it in
// emit.
void walk_directory(const std::string& root, std::string_view display_root, const Options& options,
                    const std::function<bool(WalkEvent)>& emit) {
    const DirectoryWalk walk(root, display_root, options);
    walk_below(walk, walk.root(), emit);
}

}  // namespace quarn::cli
