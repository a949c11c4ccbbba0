// The search loops of line mode and whole mode, and the printing of
// selected lines, context, matches and counts.

#include "search.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <string>

namespace quarn::cli {

namespace {

// Gives the position of the first line feed at or after pos, which is the exclusive end of the
// line holding pos. The last line has no line feed to find, so the size of lines stands in for it;
// a pos equal to that size gives the end of an empty last line.
std::size_t line_end_after(std::string_view lines, std::size_t pos) {
    const std::size_t nl = lines.find('\n', pos);
    return nl == std::string_view::npos ? lines.size() : nl;
}

// The start of the line that holds pos, no earlier than floor.
std::size_t line_start_before(std::string_view lines, std::size_t floor, std::size_t pos) {
    // This test also keeps pos - 1 from wrapping when pos is 0.
    if (pos <= floor) return floor;
    // The search starts one byte before pos, so a pos that sits on a line feed gives the line that
    // line feed ends. In "ab\ncd", pos 4 finds the line feed at 2 and gives 3, while pos 2 gives
    // 0.
    const std::size_t nl = lines.rfind('\n', pos - 1);
    return nl == std::string_view::npos || nl < floor ? floor : nl + 1;
}

// Line numbers of positions met in increasing order (under -z -o).
class LineCounter {
public:
    LineCounter(std::string_view text, std::uint64_t first_line) : text_(text), number_(first_line) {}
    // Counts only the line feeds between the last position and this one, so a whole text is
    // scanned at most once. A pos below pos_ would make the unsigned length wrap, hence the need
    // for increasing positions.
    std::uint64_t at(std::size_t pos) {
        number_ += count_newlines(text_.substr(pos_, pos - pos_));
        pos_ = pos;
        return number_;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint64_t number_;
};

// Moves a match found in a piece of a text to positions in the whole text. The captures must move
// too, since a replacement template reads them against the whole text.
void shift(Match& m, std::size_t by) {
    m.start += by;
    m.end += by;
    for (auto& group : m.captures) {
        if (group) {
            group->first += by;
            group->second += by;
        }
    }
}

}  // namespace

void print_file_summary(Output& out, const Options& options, PrintSettings print, std::string_view name,
                        std::uint64_t selected, std::uint64_t counted, bool found_by_walk) {
    if (options.quiet || options.json) return;
    if (options.list != ListFiles::None) {
        // One comparison serves both list modes: with WithMatches the name is printed when
        // something was selected, with the other mode when selected is 0.
        if ((selected > 0) == (options.list == ListFiles::WithMatches)) {
            out.write_styled(name, kFileStyle, print.color);
            out.write('\n');
        }
    } else if ((options.count || options.count_matches) && (counted > 0 || !found_by_walk)) {
        if (print.with_filename) {
            out.write_styled(name, kFileStyle, print.color);
            out.write_styled(":", kSeparatorStyle, print.color);
        }
        out.write(std::to_string(counted));
        out.write('\n');
    }
}

Searcher::Searcher(const Pattern& pattern, const Options& options, const Replacement* replacement,
                   PrintSettings print, const std::atomic<bool>* cancel)
    : pattern_(pattern),
      options_(options),
      replacement_(replacement),
      print_(print),
      cancel_(cancel),
      want_(replacement != nullptr && replacement->uses_groups() ? Want::Captures : Want::Bounds),
      numbered_(options.line_number || options.json),
      prints_lines_(!options.quiet && options.list == ListFiles::None &&
                    ((!options.count && !options.count_matches) || options.json)) {
    // Set in the body, not in the initializer list, because context_ is declared before
    // prints_lines_ and would be initialized while that is still unset. Plain -o prints matches
    // and not lines, so it has no context; --json keeps it.
    context_ = prints_lines_ && (options.before > 0 || options.after > 0) &&
               (!options.only_matching || options.json);
}

// Clears what belongs to one input, so that a Searcher can be used for many in turn. totals_ and
// read_buffer_ are left alone on purpose: the first adds up over all searches and the second is
// memory to reuse.
void Searcher::reset(std::string_view name, Output& out) {
    out_ = &out;
    name_ = name;
    selected_ = 0;
    counted_ = 0;
    // A limit of zero stops the search before a block is read, yet search() still reaches the
    // summary, so -c can print 0. Without a limit the empty optional compares unequal.
    stop_ = options_.max_count == std::uint64_t{0};
    binary_ = false;
    max_reached_ = false;
    json_begun_ = false;
    after_left_ = 0;
    printed_end_ = kNone;
    newlines_before_ = 0;
    kept_.clear();
    stats_ = SearchStats{};
    stats_.searches = 1;
}

// Feeds the input block by block to search_whole or search_lines until the input ends, stop_ is
// set or the search is cancelled, then prints the summary and adds the statistics to totals_. A
// read error or a skipped binary input returns early, so neither prints a summary nor reaches
// totals_.
std::expected<Outcome, std::string> Searcher::search(Input& input, std::string_view name, Output& out,
                                                     const Place& place) {
    const auto started = std::chrono::steady_clock::now();
    reset(name, out);
    place_ = place;
    separate_first_ = place.separate_first;
    newlines_before_ = place.newlines_before;
    const std::uint64_t written_before = out.written();
    bool first = true;
    while (!stop_) {
        // Relaxed order is enough: the flag only ends this loop, and no other data is read on the
        // strength of it.
        if (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed)) break;
        auto block = input.next_block();
        if (!block) return std::unexpected(block.error());
        if (!*block) break;
        const std::string_view text = (*block)->text;
        if (first && !place.part) {
            first = false;
            // Only the first block is looked at, so a NUL byte further on does not make the input
            // binary.
            const void* nul = options_.text ? nullptr : std::memchr(text.data(), 0, text.size());
            if (nul != nullptr) {
                nul_offset_ = static_cast<std::uint64_t>(static_cast<const char*>(nul) - text.data());
                if (place.found_by_walk) return Outcome{0, true, nul_offset_, 0};
                binary_ = true;
            }
        }
        stats_.bytes_searched += text.size();
        // Must be set before the block is searched, because search_lines reads it to decide
        // whether line feeds still have to be counted for a following block.
        last_block_ = input.exhausted();
        if (options_.whole) {
            search_whole(text);
        } else {
            search_lines(**block);
        }
        if (out.error() != 0) stop_ = true;
        // A stream may still be being written: let the reader see each block's lines.
        if (input.is_stream()) out.flush();
    }
    if (options_.quiet || place.part) {
        // Nothing is printed.
    } else if (options_.json) {
        // The end message pairs with the begin message, which print_line writes with the first
        // line it prints. An input that printed nothing gets neither.
        if (json_begun_) {
            stats_.searches_with_match = selected_ > 0;
            stats_.elapsed = std::chrono::steady_clock::now() - started;
            // Taken before the end message is written, as that message carries the figure itself.
            // The same fields are set again below, so the totals also take in what was written
            // here.
            stats_.bytes_printed = out.written() - written_before;
            out.write(json_end(name_, stats_));
        }
    } else {
        print_file_summary(out, options_, print_, name_, selected_, counted_, place.found_by_walk);
    }
    stats_.searches_with_match = selected_ > 0;
    stats_.elapsed = std::chrono::steady_clock::now() - started;
    stats_.bytes_printed = out.written() - written_before;
    totals_ += stats_;
    return Outcome{selected_, false, 0, counted_};
}

// Counts on from the last numbered position, so pos must never be less than counted_to_ within a
// block. Code that needs the number of an earlier line subtracts from a known number instead of
// calling this.
std::uint64_t Searcher::number_at(std::size_t pos) {
    counted_number_ += count_newlines(lines_.substr(counted_to_, pos - counted_to_));
    counted_to_ = pos;
    return counted_number_;
}

// Splits the block into runs of valid lines and single lines with invalid bytes, and sends them on
// in order. State that outlives the block, the kept lines and the count of line feeds, is brought
// up to date at the end.
void Searcher::search_lines(const Block& block) {
    if (block.text.empty()) return;
    lines_ = block.text;
    block_ends_line_ = lines_.back() == '\n';
    // With the final line feed left on, the text would seem to hold one more, empty line: "a\nb\n"
    // must give two lines, not three.
    if (block_ends_line_) lines_.remove_suffix(1);
    block_offset_ = block.offset;
    counted_to_ = 0;
    counted_number_ = newlines_before_ + 1;

    // Runs of valid lines are searched whole; a line with bytes that are
    // not UTF-8 is searched on its own.
    std::size_t pos = 0;
    // pos may equal the size: that is an empty last line, as in a block "a\n\n", which is cut to
    // "a\n" and has its second line at 2. The step past the last line gives size + 1 and ends the
    // loop.
    while (pos <= lines_.size() && !stop_) {
        const auto bad = first_invalid_utf8(lines_.substr(pos));
        if (!bad) {
            search_valid(pos, lines_.size());
            break;
        }
        const std::size_t at = pos + *bad;
        // As an example, take "ab\nc?d\nef" with the invalid byte at 4. The line is [3, 6),
        // search_valid gets [0, 2), the bytes before the line feed at 2, and the next round starts
        // at 7.
        const std::size_t start = line_start_before(lines_, pos, at);
        const std::size_t end = line_end_after(lines_, at);
        if (start > pos) search_valid(pos, start - 1);
        // The valid lines may have used up the -m limit or met an output error, and then the
        // invalid line must not be handled.
        if (stop_) break;
        on_line(start, end, holds_match(lines_.substr(start, end - start)));
        pos = end + 1;
    }
    if (stop_) return;
    // Has to come before the count below: it asks number_at for the start of the last line, and
    // number_at cannot go back once it has counted to the end of the block.
    if (context_ && options_.before > 0) keep_block_tail();
    // The next block's first line number; no next block, nothing to count.
    if (numbered_ && !last_block_) newlines_before_ = number_at(lines_.size()) - 1 + (block_ends_line_ ? 1 : 0);
}

// Jumps from one matching line to the next in [from, to) and hands the lines between to
// pass_lines, so that on_line gets its lines in input order. from is a line start and to is the
// end of a line.
void Searcher::search_valid(std::size_t from, std::size_t to) {
    const std::string_view valid = lines_.substr(0, to);
    std::size_t pos = from;
    while (pos <= to && !stop_) {
        const auto hit = pattern_.next_matching_line(valid, pos);
        // Without a further hit the bound is to + 1, not to, because an empty last line starts
        // exactly at to and would otherwise be left out under -v or as context.
        pass_lines(pos, hit ? hit->start : to + 1);
        if (!hit || stop_) break;
        on_line(hit->start, hit->end, true);
        pos = hit->end + 1;
    }
}

// The lines that start in [from, to) hold no match.
void Searcher::pass_lines(std::size_t from, std::size_t to) {
    // Lines without a match matter only when -v selects them or when trailing context is still
    // owed. Otherwise the loop ends at once and the lines are not even split; with two context
    // lines owed it handles two and leaves the rest.
    while (from < to && !stop_ && (options_.invert || after_left_ > 0)) {
        const std::size_t end = line_end_after(lines_, from);
        on_line(from, end, false);
        from = end + 1;
    }
}

// Decides the fate of one line: selected, context or dropped. Once the -m limit is reached even a
// matching line is not selected, but it can still be printed as trailing context.
void Searcher::on_line(std::size_t start, std::size_t end, bool matched) {
    if (matched == options_.invert || max_reached_) {
        if (after_left_ > 0) {
            print_context_line(start, end);
        } else if (max_reached_) {
            stop_ = true;
        }
        return;
    }
    select_line(start, end, matched);
}

void Searcher::select_line(std::size_t start, std::size_t end, bool matched) {
    ++selected_;
    ++stats_.matched_lines;
    const std::string_view line = lines_.substr(start, end - start);
    // The first selected line settles the answer for -q and the list modes, so the rest of the
    // input need not be read.
    if (options_.quiet || options_.list != ListFiles::None) {
        stop_ = true;
        return;
    }
    if (!prints_lines_) {
        const bool by_match = options_.count_matches || options_.only_matching;
        // Under -v a selected line has no match to count and adds 1. A line selected only through
        // empty matches adds 0 when matches are counted, though selected_ still grows.
        counted_ += by_match && matched ? count_matches(line) : 1;
    } else if (binary_) {
        print_binary_note();
        return;
    } else {
        // Asked for before any context is printed, since the numbers of the lines before are
        // derived from it. Zero means that no number is wanted.
        const std::uint64_t number = numbered_ ? number_at(start) : 0;
        const std::uint64_t offset = block_offset_ + start;
        if (context_ && options_.before > 0) print_before_context(start, number);
        if (options_.only_matching && !options_.json) {
            if (matched) print_matches(line, number, offset);
        } else {
            print_line(line, number, offset, true, matched, end < lines_.size() || block_ends_line_);
        }
        if (context_) after_left_ = options_.after;
        if (out_->error() != 0) stop_ = true;
    }
    // Reaching the limit does not stop the search while trailing context is owed. With -m 1 -A 2
    // the two lines after the selected one are still printed, and print_context_line stops the
    // search after the second.
    if (options_.max_count && selected_ >= *options_.max_count) {
        max_reached_ = true;
        if (after_left_ == 0) stop_ = true;
    }
}

// In place of a binary input's lines, once.
void Searcher::print_binary_note() {
    if (print_.with_filename) {
        out_->write_styled(name_, kFileStyle, print_.color);
        out_->write(": ");
    }
    out_->write("binary file matches (found \"\\0\" byte around offset " + std::to_string(nul_offset_) + ")\n");
    // Stopping here is what keeps the note to one per input.
    stop_ = true;
}

void Searcher::print_context_line(std::size_t start, std::size_t end) {
    const std::uint64_t number = numbered_ ? number_at(start) : 0;
    print_line(lines_.substr(start, end - start), number, block_offset_ + start, false, false,
               end < lines_.size() || block_ends_line_);
    // on_line calls this only while after_left_ is above zero, so the unsigned count cannot wrap.
    --after_left_;
    if (max_reached_ && after_left_ == 0) stop_ = true;
}

void Searcher::print_before_context(std::size_t start, std::uint64_t number) {
    // The nearest lines first, back to the block's start or the last line printed.
    std::vector<std::size_t> starts;
    std::size_t s = start;
    while (starts.size() < options_.before && s > 0) {
        // s is a line start, so s - 1 is the line feed that ends the line before it, and the
        // search back from there gives that line's start.
        const std::size_t previous = line_start_before(lines_, 0, s - 1);
        // Compared as input offsets, not block positions, because the last printed line may belong
        // to an earlier block.
        if (printed_end_ != kNone && block_offset_ + previous < printed_end_) break;
        starts.push_back(previous);
        s = previous;
    }
    // Only when the walk reached the start of the block can kept lines be direct neighbours. With
    // -B 3 and one line found here, two are wanted, so three kept lines are printed from index 1
    // on. They come first, being older than those of this block.
    if (starts.size() < options_.before && s == 0) {
        const std::size_t wanted = options_.before - starts.size();
        const std::size_t first = kept_.size() > wanted ? kept_.size() - wanted : 0;
        for (std::size_t i = first; i < kept_.size(); ++i) {
            if (printed_end_ != kNone && kept_[i].offset < printed_end_) continue;
            print_line(kept_[i].text, kept_[i].number, kept_[i].offset, false, false, true);
        }
    }
    for (std::size_t k = starts.size(); k-- > 0;) {
        const std::size_t line_end = line_end_after(lines_, starts[k]);
        print_line(lines_.substr(starts[k], line_end - starts[k]), number == 0 ? 0 : number - (k + 1),
                   block_offset_ + starts[k], false, false, true);
    }
}

// The last lines of the block, kept for a selected line early in the next.
// Lines already printed are not kept; when the block holds fewer than -B
// lines, the lines kept before it stay in front of them.
void Searcher::keep_block_tail() {
    if (!block_ends_line_) return;  // the input ends here
    std::vector<KeptLine> tail;  // nearest first
    std::size_t end = lines_.size();
    std::size_t start = line_start_before(lines_, 0, end);
    const std::uint64_t last_number = numbered_ ? number_at(start) : 0;
    bool reached_block_start = false;
    while (tail.size() < options_.before) {
        if (printed_end_ != kNone && block_offset_ + start < printed_end_) break;
        // The text is copied because the line must outlive the block. tail.size() is read before
        // the line is added, so with a last number of 12 the lines get 12, 11, 10.
        tail.push_back({std::string(lines_.substr(start, end - start)),
                        last_number == 0 ? 0 : last_number - tail.size(), block_offset_ + start});
        if (start == 0) {
            reached_block_start = true;
            break;
        }
        end = start - 1;
        start = line_start_before(lines_, 0, end);
    }
    // If the walk ended inside the block, older kept lines are either too far back or cut off by a
    // printed line, so they go. If it reached the start, they stay in front.
    if (!reached_block_start) kept_.clear();
    for (std::size_t k = tail.size(); k-- > 0;) kept_.push_back(std::move(tail[k]));
    if (kept_.size() > options_.before) {
        kept_.erase(kept_.begin(), kept_.end() - static_cast<std::ptrdiff_t>(options_.before));
    }
}

// Must run before printed_end_ is moved on for the line about to be printed, since a gap between
// the two offsets is what marks a new group.
void Searcher::separate(std::uint64_t offset) {
    if (separate_first_) {
        separate_first_ = false;
        if (context_ && !options_.json) out_->write("--\n");
        return;
    }
    if (context_ && !options_.json && printed_end_ != kNone && offset != printed_end_) out_->write("--\n");
}

void Searcher::print_line(std::string_view line, std::uint64_t number, std::uint64_t offset, bool selected,
                          bool matched, bool has_line_feed) {
    separate(offset);
    // The one added is for the line feed: a line "abc" at offset 10 gives 14, which is the offset
    // of the next line, so neighbouring lines get no separator.
    printed_end_ = offset + line.size() + 1;
    if (options_.json) {
        std::vector<Submatch> submatches;
        if (selected && matched) {
            for_each_match(line, Want::Bounds, [&](const Match& m) {
                // Empty matches are left out of the list, but the line is still reported as a
                // match.
                if (m.end > m.start) submatches.push_back({m.start, m.end});
                return true;
            });
        }
        stats_.matches += submatches.size();
        if (!json_begun_) {
            out_->write(json_begin(name_));
            json_begun_ = true;
        }
        // Lines are passed around without their line feed, so it is put back here when the input
        // had one.
        scratch_.assign(line);
        if (has_line_feed) scratch_.push_back('\n');
        out_->write(json_line(selected ? "match" : "context", name_, scratch_, number, offset, submatches));
        return;
    }
    std::optional<std::uint64_t> column;
    if (options_.column && selected && matched) {
        for_each_match(line, Want::Bounds, [&](const Match& m) {
            column = m.start + 1;
            // Returning false ends the search after the first match, which is the only one the
            // column needs.
            return false;
        });
    }
    // The number can be set for --json alone, so the option is asked again here. Zero hides it,
    // which is free for this use as line numbers start at 1.
    print_prefix(options_.line_number ? number : 0, column, offset, selected ? ':' : '-');
    if (selected && matched) {
        (void)print_text(line);
    } else {
        out_->write(line);
    }
    out_->write('\n');
}

void Searcher::print_prefix(std::uint64_t number, std::optional<std::uint64_t> column, std::uint64_t offset,
                            char separator) {
    const std::string_view sep(&separator, 1);
    if (print_.with_filename) {
        out_->write_styled(name_, kFileStyle, print_.color);
        out_->write_styled(sep, kSeparatorStyle, print_.color);
    }
    if (number != 0) {
        out_->write_styled(std::to_string(number), kLineNumberStyle, print_.color);
        out_->write_styled(sep, kSeparatorStyle, print_.color);
    }
    if (column) {
        out_->write_styled(std::to_string(*column), kLineNumberStyle, print_.color);
        out_->write_styled(sep, kSeparatorStyle, print_.color);
    }
    if (options_.byte_offset) {
        out_->write(std::to_string(offset));
        out_->write_styled(sep, kSeparatorStyle, print_.color);
    }
}

// Does for a whole text what on_line and select_line do for a line. Line number 1 and offset 0 are
// fixed, as the text is taken to start the input.
void Searcher::search_whole(std::string_view text) {
    if (text.empty()) return;
    const bool matched = holds_match(text);
    if (matched == options_.invert) return;
    ++selected_;
    ++stats_.matched_lines;
    if (options_.quiet || options_.list != ListFiles::None) {
        stop_ = true;
        return;
    }
    if (!prints_lines_) {
        const bool by_match = options_.count_matches || options_.only_matching;
        counted_ += by_match && matched ? count_matches(text) : 1;
        return;
    }
    if (binary_) {
        print_binary_note();
        return;
    }
    if (options_.json) {
        // No line feed is to be added here: the text still has its own, unlike the lines of line
        // mode.
        print_line(text, 1, 0, true, matched, false);
        return;
    }
    if (options_.only_matching) {
        if (matched) print_matches(text, 1, 0);
        return;
    }
    print_prefix(options_.line_number ? 1 : 0, std::nullopt, 0, ':');
    bool ends_line;
    if (matched) {
        ends_line = print_text(text);
    } else {
        out_->write(text);
        ends_line = text.back() == '\n';
    }
    // Goes by what was printed, not by the text, since a replacement can remove or add a final
    // line feed.
    if (!ends_line) out_->write('\n');
}

template <typename F>
void Searcher::for_each_match(std::string_view text, Want want, F&& f) const {
    // base is where the current valid piece starts in text. With "ab?cd" and an invalid byte at 2,
    // the first piece is "ab", base becomes 3, and a match at 0 in "cd" is passed on as 3. Pieces
    // are taken from left to right, which print_text and LineCounter depend on.
    std::size_t base = 0;
    while (true) {
        const std::string_view rest = text.substr(base);
        const auto bad = first_invalid_utf8(rest);
        Matches matches(pattern_.regex(), bad ? rest.substr(0, *bad) : rest, want);
        while (auto m = matches.next()) {
            shift(*m, base);
            if (!f(*m)) return;
        }
        // After an invalid last byte, base equals the size and one empty piece is searched, so an
        // empty match can still be found there.
        if (!bad) return;
        base += *bad + 1;
    }
}

bool Searcher::holds_match(std::string_view text) const {
    // Must cut the text into the same pieces as for_each_match, or a line could be selected
    // without a match to print. It needs no bounds and stops at the first piece that matches.
    while (true) {
        const auto bad = first_invalid_utf8(text);
        if (pattern_.regex().is_match(bad ? text.substr(0, *bad) : text)) return true;
        if (!bad) return false;
        text.remove_prefix(*bad + 1);
    }
}

bool Searcher::print_text(std::string_view text) {
    // With nothing to replace or highlight, the output is the text itself and no second search is
    // needed.
    if (replacement_ == nullptr && !print_.color) {
        out_->write(text);
        return !text.empty() && text.back() == '\n';
    }
    const auto& names = pattern_.regex().nfa().group_names;
    std::size_t last = 0;
    bool ends_line = false;
    auto put = [&](std::string_view piece, bool styled) {
        // Empty pieces are skipped so that ends_line keeps describing the last byte really
        // printed.
        if (piece.empty()) return;
        if (styled) {
            out_->write_styled(piece, kMatchStyle, print_.color);
        } else {
            out_->write(piece);
        }
        ends_line = piece.back() == '\n';
    };
    for_each_match(text, want_, [&](const Match& m) {
        // Copies the text between the last match and this one, then the match or its replacement.
        // An empty match prints nothing by itself, but with -r its replacement is inserted at that
        // place.
        put(text.substr(last, m.start - last), false);
        if (replacement_ != nullptr) {
            scratch_.clear();
            replacement_->expand_into(scratch_, text, m, names);
            put(scratch_, true);
        } else {
            put(text.substr(m.start, m.end - m.start), true);
        }
        last = m.end;
        return true;
    });
    put(text.substr(last), false);
    return ends_line;
}

void Searcher::print_matches(std::string_view text, std::uint64_t first_line, std::uint64_t text_offset) {
    const auto& names = pattern_.regex().nfa().group_names;
    // Under -z a match's line number is that of the line where it starts.
    LineCounter counter(text, first_line);
    for_each_match(text, want_, [&](const Match& m) {
        // Empty matches are skipped before the prefix, so no line with a bare prefix is printed.
        if (m.start == m.end) return true;
        const std::uint64_t number = options_.line_number ? counter.at(m.start) : 0;
        print_prefix(number, options_.column ? std::optional<std::uint64_t>(m.start + 1) : std::nullopt,
                     text_offset + m.start, ':');
        if (replacement_ != nullptr) {
            scratch_.clear();
            replacement_->expand_into(scratch_, text, m, names);
            out_->write_styled(scratch_, kMatchStyle, print_.color);
        } else {
            out_->write_styled(text.substr(m.start, m.end - m.start), kMatchStyle, print_.color);
        }
        out_->write('\n');
        return true;
    });
}

std::uint64_t Searcher::count_matches(std::string_view text) const {
    std::uint64_t n = 0;
    for_each_match(text, Want::Bounds, [&](const Match& m) {
        // Leaves out the same empty matches as print_matches, so the count agrees with the number
        // of matches -o prints.
        if (m.start != m.end) ++n;
        return true;
    });
    return n;
}

}  // namespace quarn::cli
