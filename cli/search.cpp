// The search loops of line mode and whole mode, and the printing of
// selected lines, matches and counts.

#include "search.h"

#include <algorithm>
#include <string>

namespace quarn::cli {

namespace {

std::size_t line_end_after(std::string_view lines, std::size_t pos) {
    const std::size_t nl = lines.find('\n', pos);
    return nl == std::string_view::npos ? lines.size() : nl;
}

std::uint64_t count_newlines(std::string_view text, std::size_t from, std::size_t to) {
    return static_cast<std::uint64_t>(
        std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                   text.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
}

// Line numbers of positions met in increasing order, counting line feeds
// only between the positions asked about.
class LineCounter {
public:
    LineCounter(std::string_view text, std::uint64_t first_line) : text_(text), number_(first_line) {}
    std::uint64_t at(std::size_t pos) {
        number_ += count_newlines(text_, pos_, pos);
        pos_ = pos;
        return number_;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint64_t number_;
};

}  // namespace

Searcher::Searcher(const Pattern& pattern, const Options& options, const Replacement* replacement,
                   PrintSettings print, Output& out)
    : pattern_(pattern),
      options_(options),
      replacement_(replacement),
      print_(print),
      out_(out),
      want_(replacement != nullptr && replacement->uses_groups() ? Want::Captures : Want::Bounds) {}

std::expected<std::uint64_t, std::string> Searcher::search(Input& input, std::string_view name) {
    Progress progress{name};
    newlines_before_ = 0;
    while (!progress.stop) {
        auto block = input.next_block();
        if (!block) return std::unexpected(block.error());
        if (!*block) break;
        const std::string_view text = (*block)->text;
        if (options_.whole) {
            search_whole(text, progress);
        } else {
            search_lines(text, progress);
            if (options_.line_number) newlines_before_ += count_newlines(text, 0, text.size());
        }
        // A stream may still be being written: let the reader see each block's lines.
        if (input.is_stream()) out_.flush();
    }
    if (options_.count && !options_.quiet) {
        if (print_.with_filename) print_prefix(name, 0);
        out_.write(std::to_string(progress.counted));
        out_.write('\n');
    }
    return progress.selected;
}

void Searcher::search_lines(std::string_view block, Progress& progress) {
    if (block.empty()) return;
    // The lines of the block, without the line feed that ends the last one.
    std::string_view lines = block;
    if (lines.back() == '\n') lines.remove_suffix(1);
    LineCounter counter(lines, newlines_before_ + 1);
    const bool numbered = options_.line_number && !options_.count;

    std::size_t pos = 0;
    while (pos <= lines.size() && !progress.stop) {
        const auto hit = pattern_.next_matching_line(lines, pos);
        if (options_.invert) {
            const std::size_t stop = hit ? hit->start : lines.size() + 1;
            for (std::size_t start = pos; start < stop && !progress.stop;) {
                const std::size_t end = line_end_after(lines, start);
                select_line(lines.substr(start, end - start), numbered ? counter.at(start) : 0, false,
                            progress);
                start = end + 1;
            }
        }
        if (!hit) break;
        if (!options_.invert) {
            select_line(lines.substr(hit->start, hit->end - hit->start),
                        numbered ? counter.at(hit->start) : 0, true, progress);
        }
        pos = hit->end + 1;
    }
}

void Searcher::select_line(std::string_view line, std::uint64_t number, bool matched,
                           Progress& progress) {
    ++progress.selected;
    if (options_.quiet) {
        progress.stop = true;
        return;
    }
    if (options_.count) {
        progress.counted += options_.only_matching && matched ? count_matches(line) : 1;
        return;
    }
    if (options_.only_matching) {
        if (matched) print_matches(line, number, progress);
        return;
    }
    print_prefix(progress.name, number);
    if (matched) {
        (void)print_text(line);
    } else {
        out_.write(line);
    }
    out_.write('\n');
}

void Searcher::search_whole(std::string_view text, Progress& progress) {
    if (text.empty()) return;
    const bool matched = pattern_.regex().find(text, Want::Bounds).has_value();
    if (matched == options_.invert) return;
    ++progress.selected;
    if (options_.quiet) {
        progress.stop = true;
        return;
    }
    if (options_.count) {
        progress.counted += options_.only_matching && matched ? count_matches(text) : 1;
        return;
    }
    if (options_.only_matching) {
        if (matched) print_matches(text, 1, progress);
        return;
    }
    print_prefix(progress.name, options_.line_number ? 1 : 0);
    bool ends_line;
    if (matched) {
        ends_line = print_text(text);
    } else {
        out_.write(text);
        ends_line = text.back() == '\n';
    }
    if (!ends_line) out_.write('\n');
}

void Searcher::print_prefix(std::string_view name, std::uint64_t number) {
    if (print_.with_filename) {
        out_.write_styled(name, kFileStyle, print_.color);
        out_.write_styled(":", kSeparatorStyle, print_.color);
    }
    if (number != 0) {
        out_.write_styled(std::to_string(number), kLineNumberStyle, print_.color);
        out_.write_styled(":", kSeparatorStyle, print_.color);
    }
}

bool Searcher::print_text(std::string_view text) {
    if (replacement_ == nullptr && !print_.color) {
        out_.write(text);
        return !text.empty() && text.back() == '\n';
    }
    const auto& names = pattern_.regex().nfa().group_names;
    Matches matches(pattern_.regex(), text, want_);
    std::size_t last = 0;
    bool ends_line = false;
    auto put = [&](std::string_view piece, bool styled) {
        if (piece.empty()) return;
        if (styled) {
            out_.write_styled(piece, kMatchStyle, print_.color);
        } else {
            out_.write(piece);
        }
        ends_line = piece.back() == '\n';
    };
    while (const auto m = matches.next()) {
        put(text.substr(last, m->start - last), false);
        if (replacement_ != nullptr) {
            scratch_.clear();
            replacement_->expand_into(scratch_, text, *m, names);
            put(scratch_, true);
        } else {
            put(text.substr(m->start, m->end - m->start), true);
        }
        last = m->end;
    }
    put(text.substr(last), false);
    return ends_line;
}

void Searcher::print_matches(std::string_view text, std::uint64_t first_line, Progress& progress) {
    const auto& names = pattern_.regex().nfa().group_names;
    // Under -z a match's line number is that of the line where it starts.
    LineCounter counter(text, first_line);
    Matches matches(pattern_.regex(), text, want_);
    while (const auto m = matches.next()) {
        if (m->start == m->end) continue;
        print_prefix(progress.name, options_.line_number ? counter.at(m->start) : 0);
        if (replacement_ != nullptr) {
            scratch_.clear();
            replacement_->expand_into(scratch_, text, *m, names);
            out_.write_styled(scratch_, kMatchStyle, print_.color);
        } else {
            out_.write_styled(text.substr(m->start, m->end - m->start), kMatchStyle, print_.color);
        }
        out_.write('\n');
    }
}

std::uint64_t Searcher::count_matches(std::string_view text) const {
    std::uint64_t n = 0;
    Matches matches(pattern_.regex(), text, Want::Bounds);
    while (const auto m = matches.next()) {
        if (m->start != m->end) ++n;
    }
    return n;
}

}  // namespace quarn::cli
