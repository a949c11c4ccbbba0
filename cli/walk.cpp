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
#include <set>
#include <sstream>
#include <utility>

#include "ignore.h"

namespace quarn::cli {

namespace {

namespace fs = std::filesystem;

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

    [[nodiscard]] std::string relative(const std::string& path) const {
        if (!strip.empty()) return path.substr(strip.size() + 1);
        return prefix + path;
    }
};

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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
                std::string section = line.substr(1, line.find(']') - 1);
                std::transform(section.begin(), section.end(), section.begin(), ::tolower);
                in_core = section == "core";
                continue;
            }
            if (!in_core) continue;
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = line.substr(0, eq);
            key.erase(key.find_last_not_of(" \t") + 1);
            std::transform(key.begin(), key.end(), key.begin(), ::tolower);
            if (key != "excludesfile") continue;
            std::string value = line.substr(eq + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t\r") + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            found = home_path(value);
        }
    }
    if (!found.empty()) return found;
    return config_dir.empty() ? "" : config_dir + "/git/ignore";
}

bool has_git(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir / ".git", ec);
}

class Walker {
public:
    Walker(const Options& options, const std::function<bool(WalkEvent)>& emit) : options_(options), emit_(emit) {
        for (const std::string& glob : options.globs) {
            if (glob.starts_with('!')) {
                overrides_.add(glob.substr(1));
            } else {
                overrides_.add("!" + glob);
                has_positive_glob_ = true;
            }
        }
    }

    void run(const std::string& root, std::string_view display_root) {
        root_ = root;
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
        display_root_ = display_root;
        while (display_root_.size() > 1 && display_root_.back() == '/') display_root_.pop_back();
        if (!options_.no_ignore) load_ancestors();
        walk_dir("");
    }

private:
    void load_ancestors() {
        std::error_code ec;
        const fs::path abs = fs::absolute(root_, ec).lexically_normal();
        if (ec) return;
        // The work tree the root is in, if any.
        std::optional<fs::path> top;
        for (fs::path p = abs;; p = p.parent_path()) {
            if (has_git(p)) {
                top = p;
                break;
            }
            if (p == p.parent_path()) break;
        }
        std::vector<fs::path> above;
        for (fs::path p = abs; p != p.parent_path();) {
            p = p.parent_path();
            above.push_back(p);
        }
        // Shallowest first, so that deeper layers come later and win.
        for (auto it = above.rbegin(); it != above.rend(); ++it) {
            std::string prefix = abs.lexically_relative(*it).generic_string() + "/";
            const bool in_tree = top && !it->lexically_relative(*top).empty() &&
                                 !it->lexically_relative(*top).generic_string().starts_with("..");
            if (top && *it == *top) add_repo_layers(*it, "", prefix);
            if (in_tree) add_layer(Source::GitIgnore, *it / ".gitignore", "", prefix);
            add_layer(Source::Ignore, *it / ".ignore", "", prefix);
        }
        if (top && *top == abs) add_repo_layers(abs, "", "");
        in_repo_ = top.has_value();
    }

    void add_layer(Source source, const fs::path& file, const std::string& strip, const std::string& prefix) {
        const auto text = read_text(file);
        if (!text) return;
        IgnoreRules rules = IgnoreRules::parse(*text);
        if (rules.empty()) return;
        layers_.push_back(Layer{source, std::move(rules), strip, prefix, file.string()});
    }

    void add_repo_layers(const fs::path& top, const std::string& strip, const std::string& prefix) {
        const std::string global = global_excludes_path();
        if (!global.empty()) add_layer(Source::GlobalExclude, global, strip, prefix);
        add_layer(Source::GitExclude, top / ".git" / "info" / "exclude", strip, prefix);
    }

    std::string full_path(const std::string& rel) const {
        if (rel.empty()) return root_;
        return root_ == "/" ? "/" + rel : root_ + "/" + rel;
    }
    std::string shown_path(const std::string& rel) const {
        if (display_root_.empty()) return rel;
        return display_root_ == "/" ? "/" + rel : display_root_ + "/" + rel;
    }

    // Why rel is left out, or nothing when it is searched or walked.
    std::optional<std::string> excluded(const std::string& rel, std::string_view name, bool is_dir) const {
        if (!overrides_.empty()) {
            // Globs are matched against the path as printed, from the
            // current directory, as in other searchers: "-g 'src/*.c'" means
            // the same wherever the search starts.
            std::string shown = shown_path(rel);
            if (shown.starts_with("./")) shown.erase(0, 2);
            const Verdict v = overrides_.match(shown, is_dir);
            if (v == Verdict::Include) return std::nullopt;
            if (v == Verdict::Ignore) return "excluded by a -g glob";
            if (has_positive_glob_ && !is_dir) return "matched by no -g glob";
        }
        bool included = false;
        if (!options_.no_ignore) {
            for (const Source source : {Source::Ignore, Source::GitIgnore, Source::GitExclude, Source::GlobalExclude}) {
                if (source != Source::Ignore && !in_repo_) continue;
                Verdict v = Verdict::None;
                const Layer* decided = nullptr;
                for (auto it = layers_.rbegin(); it != layers_.rend() && v == Verdict::None; ++it) {
                    if (it->source != source) continue;
                    v = it->rules.match(it->relative(rel), is_dir);
                    decided = &*it;
                }
                if (v == Verdict::Ignore) return "ignored by " + decided->file;
                if (v == Verdict::Include) {
                    included = true;
                    break;
                }
            }
        }
        if (!is_dir && (!options_.types.empty() || !options_.types_not.empty())) {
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
            if (of_type(options_.types_not)) return "of an excluded type";
            if (!options_.types.empty()) {
                if (!of_type(options_.types)) return "of no selected type";
                included = true;
            }
        }
        if (!included && !options_.hidden && name.starts_with('.')) return "hidden";
        return std::nullopt;
    }

    void send(WalkEvent event) {
        if (!stopped_ && !emit_(std::move(event))) stopped_ = true;
    }

    void skip(const std::string& rel, std::string reason) {
        if (options_.debug) send(WalkEvent{WalkEvent::Kind::Skipped, shown_path(rel), std::move(reason)});
    }

    void walk_dir(const std::string& rel) {
        const std::string path = full_path(rel);
        // Only links can lead back to a directory on the way down.
        std::optional<std::pair<dev_t, ino_t>> id;
        if (options_.follow) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) {
                send(WalkEvent{WalkEvent::Kind::Error, rel.empty() ? display_root_ : shown_path(rel), std::strerror(errno)});
                return;
            }
            id = std::make_pair(st.st_dev, st.st_ino);
            if (!active_.insert(*id).second) {
                skip(rel, "a link back to a directory being searched");
                return;
            }
        }
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            send(WalkEvent{WalkEvent::Kind::Error, rel.empty() ? display_root_ : shown_path(rel), std::strerror(errno)});
            if (id) active_.erase(*id);
            return;
        }
        struct Entry {
            std::string name;
            unsigned char type;
        };
        std::vector<Entry> entries;
        bool has_git_entry = false, has_gitignore = false, has_ignore = false;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            // The directory's listing says which ignore files are worth opening.
            has_git_entry = has_git_entry || name == ".git";
            has_gitignore = has_gitignore || name == ".gitignore";
            has_ignore = has_ignore || name == ".ignore";
            entries.push_back({std::string(name), e->d_type});
        }
        ::closedir(dir);
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

        const std::size_t layers_before = layers_.size();
        const bool in_repo_before = in_repo_;
        if (!options_.no_ignore) {
            const fs::path here(path);
            if (has_git_entry && !rel.empty()) {
                in_repo_ = true;
                add_repo_layers(here, rel, "");
            }
            if (in_repo_ && has_gitignore) add_layer(Source::GitIgnore, here / ".gitignore", rel, "");
            if (has_ignore) add_layer(Source::Ignore, here / ".ignore", rel, "");
        }
        for (const Entry& entry : entries) {
            if (stopped_) break;
            const std::string child = rel.empty() ? entry.name : rel + "/" + entry.name;
            unsigned char type = entry.type;
            if (type == DT_UNKNOWN) {
                struct stat lst {};
                if (::lstat(full_path(child).c_str(), &lst) != 0) continue;
                type = S_ISDIR(lst.st_mode) ? DT_DIR : S_ISLNK(lst.st_mode) ? DT_LNK : S_ISREG(lst.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_LNK) {
                if (!options_.follow) {
                    skip(child, "a symbolic link");
                    continue;
                }
                struct stat target {};
                if (::stat(full_path(child).c_str(), &target) != 0) {
                    send(WalkEvent{WalkEvent::Kind::Error, shown_path(child), std::strerror(errno)});
                    continue;
                }
                type = S_ISDIR(target.st_mode) ? DT_DIR : S_ISREG(target.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type != DT_DIR && type != DT_REG) {
                skip(child, "not a regular file");
                continue;
            }
            const bool is_dir = type == DT_DIR;
            if (auto why = excluded(child, entry.name, is_dir)) {
                skip(child, *why);
                continue;
            }
            if (is_dir) {
                walk_dir(child);
            } else {
                send(WalkEvent{WalkEvent::Kind::File, shown_path(child), full_path(child)});
            }
        }
        layers_.erase(layers_.begin() + static_cast<std::ptrdiff_t>(layers_before), layers_.end());
        in_repo_ = in_repo_before;
        if (id) active_.erase(*id);
    }

    const Options& options_;
    const std::function<bool(WalkEvent)>& emit_;
    bool stopped_ = false;
    IgnoreRules overrides_;
    bool has_positive_glob_ = false;
    std::string root_;
    std::string display_root_;
    std::vector<Layer> layers_;
    bool in_repo_ = false;
    std::set<std::pair<dev_t, ino_t>> active_;  // the directories on the way down
};

}  // namespace

void walk_directory(const std::string& root, std::string_view display_root, const Options& options,
                    const std::function<bool(WalkEvent)>& emit) {
    Walker walker(options, emit);
    walker.run(root, display_root);
}

}  // namespace quarn::cli
