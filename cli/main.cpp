// quarn: print the lines of files that hold a match of a pattern.
//
// The command line is read (options.h), the pattern compiled once
// (pattern.h), and the inputs are searched (search.h): each FILE operand,
// and the files under each directory operand (walk.h). An input that cannot
// be opened or read is reported by name and the others are still searched.
//
// Several inputs are searched at once by a bounded pool of workers (-j).
// Output keeps the order of the inputs and never mixes two inputs' lines:
// the worker whose input is next in order prints straight to standard
// output; the others keep their input's output until every input before it
// is printed, and no worker runs more than a bounded number of inputs
// ahead, so memory stays bounded too.
//
// Exit status as grep's: 0 when something was selected, 1 when nothing
// was, 2 when anything went wrong (a usage mistake, a bad pattern, an input
// that failed), except that -q exits 0 at the first selected line. A
// closed output (EPIPE, when SIGPIPE is ignored) stops the search quietly.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "error/error.h"
#include "error/fault.h"
#include "explain.h"
#include "ignore.h"
#include "input.h"
#include "json.h"
#include "options.h"
#include "output.h"
#include "pattern.h"
#include "replace/replace.h"
#include "search.h"
#include "version.h"
#include "walk.h"

namespace quarn::cli {

namespace {

constexpr int kSelected = 0;
constexpr int kNothingSelected = 1;
constexpr int kTrouble = 2;

constexpr std::string_view kStandardInputName = "(standard input)";

constexpr std::size_t kHandOver = 32;
constexpr std::size_t kMaxClaim = 16;
constexpr std::size_t kMaxCopiedStates = 50000;

// Messages for the user go to standard error, one write per line so that
// they stay whole among other output.
void complain(std::string_view message) {
    std::string line = "quarn: ";
    line.append(message);
    line.push_back('\n');
    Output err(STDERR_FILENO);
    err.write(line);
}

void complain_pattern(const PatternError& error) {
    std::string text = "quarn: " + error.message + "\n";
    if (error.column && !error.pattern.empty()) {
        // The caret sits under the character the error points at.
        text += "    " + error.pattern + "\n    " + std::string(*error.column, ' ') + "^\n";
    }
    Output err(STDERR_FILENO);
    err.write(text);
}

bool use_color(ColorChoice choice) {
    if (choice != ColorChoice::Auto) return choice == ColorChoice::Always;
    const char* no_color = std::getenv("NO_COLOR");
    if (no_color != nullptr && *no_color != '\0') return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string_view(term) == "dumb") return false;
    return ::isatty(STDOUT_FILENO) == 1;
}

// One thing to do, in output order: search an input, or report a problem.
// A large file searched in pieces by several workers: each piece is a job
// of its own, cut at any offsets (Input::open_range makes whole lines of
// them). For line numbers each piece counts the line feeds of its stretch
// of the file before it searches, and takes the sum of those before it as
// its start: the counting runs in parallel, and only the sum waits.
struct SplitFile {
    std::vector<std::uint64_t> starts;  // nominal offsets: piece k is [starts[k], starts[k + 1])
    std::mutex mutex;
    std::condition_variable counted;
    std::vector<std::optional<std::uint64_t>> line_feeds;  // of [starts[k] - 1, starts[k + 1] - 1)
};

struct Job {
    enum class Kind { Search, Error, Note };
    Kind kind;
    std::string name;       // as printed
    std::string open_path;  // Search: what to open ("-" is standard input)
    std::string message;    // Error, Note
    bool found_by_walk = false;
    std::shared_ptr<SplitFile> split;  // set for a piece of a file
    std::size_t piece = 0;
};

// What a job left to print and to count.
struct Done {
    bool ready = false;
    bool direct = false;  // printed straight to the output already
    std::string output;
    std::string error;    // a message for standard error, after the output
    bool selected = false;
    bool failed = false;
    // A piece of a split file: the file's name, summary printed after its
    // last piece.
    bool piece = false;
    bool last_piece = false;
    std::uint64_t counted = 0;
    std::string name;
};

// The size of the pieces a large file is split into, none when it is
// searched whole: files of 16 MB or more, when several workers may
// search and the options look at nothing across lines (context, -m, JSON's
// per-file messages, -z) and the file is not binary.
std::optional<std::uint64_t> piece_size(const std::string& path, const Options& options, std::size_t threads) {
    // Pieces are small, so that the output kept for the pieces being searched
    // ahead of the printing (a few per worker) stays small too.
    constexpr std::uint64_t kMinPiece = std::uint64_t{4} << 20;
    constexpr std::uint64_t kSplitFrom = std::uint64_t{16} << 20;
    constexpr std::uint64_t kMaxPieces = 4096;
    if (threads <= 1 || options.whole || options.json || options.before > 0 || options.after > 0 ||
        options.max_count || options.list_files) {
        return std::nullopt;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size < kSplitFrom) return std::nullopt;
    if (!options.text) {
        std::vector<char> start(std::size_t{1} << 18);
        std::ifstream in(path, std::ios::binary);
        in.read(start.data(), static_cast<std::streamsize>(start.size()));
        if (std::memchr(start.data(), 0, static_cast<std::size_t>(in.gcount())) != nullptr) return std::nullopt;
    }
    return std::max(kMinPiece, size / kMaxPieces);
}

class Run {
public:
    Run(const Options& options, const Pattern& pattern, const Replacement* replacement, PrintSettings print)
        : options_(options), pattern_(pattern), replacement_(replacement), print_(print), out_(STDOUT_FILENO) {
        context_ = (options.before > 0 || options.after > 0) && !options.json && !options.quiet &&
                   options.list == ListFiles::None && !options.count && !options.count_matches;
    }

    // Searches every job that add() hands in, with `threads` workers (none:
    // in the calling thread, job by job).
    void start(std::size_t threads) {
        if (threads <= 1) return;
        window_ = 64 * threads;
        for (std::size_t k = 0; k < threads; ++k) workers_.emplace_back([this] { work(); });
    }

    // Whether more jobs are wanted.
    bool add(Job job) {
        if (workers_.empty()) {
            if (cancel_) return false;
            Done done = execute(job, inline_searcher(), out_, printed_any_);
            done.direct = true;
            emit(done);
            return !cancel_;
        }
        if (cancel_) return false;
        // Jobs are handed over a batch at a time, not one by one: the walk
        // finds small files faster than a worker searches one, and taking
        // the lock and waking a worker for each file costs more than the
        // search. A large file's pieces go at once.
        unpublished_.push_back(std::move(job));
        if (unpublished_.size() >= kHandOver || unpublished_.back().split) publish();
        return true;
    }

    void publish() {
        if (unpublished_.empty()) return;
        std::lock_guard lock(mutex_);
        for (Job& job : unpublished_) {
            jobs_.push_back(std::move(job));
            done_.emplace_back();
        }
        unpublished_.clear();
        ready_.notify_all();
    }

    void finish() {
        publish();
        {
            std::lock_guard lock(mutex_);
            walk_done_ = true;
            ready_.notify_all();
        }
        for (std::thread& worker : workers_) worker.join();
    }

    int exit_status(std::chrono::steady_clock::time_point started) {
        if (options_.json && !cancel_) {
            SearchStats stats;
            for (const auto& searcher : searchers_) stats += searcher->totals();
            out_.write(json_summary(stats, std::chrono::steady_clock::now() - started));
        }
        out_.flush();
        if (out_.error() != 0 && out_.error() != EPIPE) {
            complain(std::string("write error: ") + std::strerror(out_.error()));
            return kTrouble;
        }
        if (options_.quiet && selected_) return kSelected;
        if (trouble_) return kTrouble;
        return selected_ ? kSelected : kNothingSelected;
    }

private:
    Searcher& inline_searcher() {
        if (searchers_.empty()) searchers_.push_back(new_searcher());
        return *searchers_.front();
    }
    std::unique_ptr<Searcher> new_searcher() {
        return std::make_unique<Searcher>(pattern_, options_, replacement_, print_, &cancel_);
    }
    // A worker's Searcher searches with a Pattern of its own: copies of one
    // compiled pattern share one cache of DFA states, taken and handed back
    // under a lock at every search, and many workers that each search often
    // (a match on every few lines) spend their time waiting for it.
    // A very large automaton (thousands of -f patterns) is shared instead:
    // a copy per worker would cost more memory than the waiting costs time.
    std::unique_ptr<Searcher> worker_searcher() {
        if (pattern_.regex().nfa().states.size() > kMaxCopiedStates) {
            std::lock_guard lock(mutex_);
            return new_searcher();
        }
        auto own = Pattern::compile(options_);
        std::lock_guard lock(mutex_);
        if (!own) return new_searcher();
        patterns_.push_back(std::move(*own));
        return std::make_unique<Searcher>(patterns_.back(), options_, replacement_, print_, &cancel_);
    }

    Done execute(const Job& job, Searcher& searcher, Output& out, bool after_output) {
        Done done;
        done.ready = true;
        if (job.kind == Job::Kind::Error) {
            done.failed = true;
            if (!options_.no_messages) done.error = job.name + ": " + job.message;
            return done;
        }
        if (job.kind == Job::Kind::Note) {
            done.error = job.name + ": " + job.message;
            return done;
        }
        if (options_.list_files) {
            out.write(job.name);
            out.write('\n');
            done.selected = true;
            return done;
        }
        Searcher::Place place;
        place.found_by_walk = job.found_by_walk;
        // The lines of an earlier input may be printed already: the first
        // group of context then needs its "--".
        place.separate_first = after_output && context_;
        if (job.split) {
            done.piece = true;
            done.last_piece = job.piece + 2 == job.split->starts.size();
            done.name = job.name;
            place.part = true;
            if (options_.line_number) {
                auto before = line_feeds_before(job);
                if (!before) {
                    done.failed = true;
                    if (!options_.no_messages) done.error = job.name + ": " + before.error();
                    return done;
                }
                place.newlines_before = *before;
            }
        }
        auto input = job.split ? Input::open_range(job.open_path, job.split->starts[job.piece],
                                                   job.split->starts[job.piece + 1], searcher.read_buffer())
                               : Input::open(job.open_path, options_.whole, searcher.read_buffer());
        if (!input) {
            done.failed = true;
            if (!options_.no_messages) done.error = job.name + ": " + input.error();
            return done;
        }
        auto outcome = searcher.search(*input, job.name, out, place);
        if (!outcome) {
            done.failed = true;
            if (!options_.no_messages) done.error = job.name + ": " + outcome.error();
            return done;
        }
        if (outcome->skipped_binary && options_.debug) {
            done.error = job.name + ": skipped, a binary file (a NUL byte at offset " +
                         std::to_string(outcome->binary_offset) + ")";
        }
        done.selected = outcome->selected > 0;
        done.counted = outcome->counted;
        return done;
    }

    // The line feeds before a piece's first line: its own stretch is
    // counted and published first, then those before it are awaited.
    std::expected<std::uint64_t, std::string> line_feeds_before(const Job& job) {
        SplitFile& split = *job.split;
        const std::size_t k = job.piece;
        std::expected<std::uint64_t, std::string> own = 0;
        if (k + 2 < split.starts.size()) {
            own = count_line_feeds(job.open_path, k == 0 ? 0 : split.starts[k] - 1, split.starts[k + 1] - 1);
        }
        std::unique_lock lock(split.mutex);
        // A failed count is published as zero: its own piece reports the error.
        split.line_feeds[k] = own.value_or(0);
        split.counted.notify_all();
        if (!own) return std::unexpected(own.error());
        if (k == 0) return 0;
        split.counted.wait(lock, [&] {
            return std::all_of(split.line_feeds.begin(), split.line_feeds.begin() + static_cast<std::ptrdiff_t>(k),
                               [](const auto& n) { return n.has_value(); });
        });
        std::uint64_t sum = 0;
        for (std::size_t j = 0; j < k; ++j) sum += *split.line_feeds[j];
        // Piece k starts just past the first line feed at or after its start - 1.
        return sum + 1;
    }

    // Prints what a finished job left and counts it.
    void emit(const Done& done) {
        if (!done.direct && !done.output.empty()) {
            if (context_ && printed_any_) out_.write("--\n");
            out_.write(done.output);
        }
        printed_any_ = printed_any_ || out_.written() != written_seen_;
        written_seen_ = out_.written();
        if (!done.error.empty()) {
            // What was printed before goes out before the complaint.
            out_.flush();
            complain(done.error);
        }
        trouble_ = trouble_ || done.failed;
        selected_ = selected_ || done.selected;
        if (done.piece) {
            pieces_selected_ = pieces_selected_ || done.selected;
            pieces_counted_ += done.counted;
            if (done.last_piece) {
                print_file_summary(out_, options_, print_, done.name, pieces_selected_ ? 1 : 0, pieces_counted_, false);
                pieces_selected_ = false;
                pieces_counted_ = 0;
            }
        }
        if ((options_.quiet && selected_) || out_.error() != 0) cancel_ = true;
    }

    // Prints every finished job that is next in order; called with the lock held.
    void advance() {
        while (next_print_ < done_.size() && done_[next_print_].ready) {
            Done& printed = done_[next_print_];
            emit(printed);
            // Printed: only its place in the order is kept. Assigning an
            // empty string would keep the old one's memory; a swap frees it.
            std::string().swap(printed.output);
            std::string().swap(printed.error);
            printed.direct = true;
            ++next_print_;
        }
    }

    // A worker claims a few jobs at a time (fewer lock handoffs between
    // many workers on many small files). A job that is next in order when it
    // starts prints straight to the output, and is handed back at once so
    // that the next one can; the others' output is handed back with the rest
    // of the claim. Only the job at next_print_ can move it, so a worker
    // that reads its own job number there may print without the lock.
    void work() {
        std::unique_ptr<Searcher> searcher = worker_searcher();
        Output buffer;
        std::vector<std::pair<std::size_t, Done>> kept;
        std::vector<const Job*> claim;
        while (true) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return cancel_ || may_claim() || (walk_done_ && next_job_ >= jobs_.size()); });
            if (cancel_ || next_job_ >= jobs_.size()) break;
            const std::size_t first = next_job_;
            const std::size_t pending = std::min(jobs_.size(), next_print_ + window_) - first;
            std::size_t claimed = std::clamp<std::size_t>(pending / workers_.size(), 1, kMaxClaim);
            // A piece of a split file is claimed alone: others may wait for its count.
            for (std::size_t k = 0; k < claimed; ++k) {
                if (jobs_[first + k].split) {
                    claimed = std::max<std::size_t>(k, 1);
                    break;
                }
            }
            next_job_ += claimed;
            // A deque's elements stay where they are, but finding them reads
            // its index, which the walk changes: they are found under the lock.
            claim.clear();
            for (std::size_t i = first; i < first + claimed; ++i) claim.push_back(&jobs_[i]);
            lock.unlock();
            for (std::size_t i = first; i < first + claimed; ++i) {
                const Job& job = *claim[i - first];
                const bool direct = next_print_.load() == i;
                // Kept output gets its separator when it is printed.
                Done done = execute(job, *searcher, direct ? out_ : buffer, direct && printed_any_.load());
                done.direct = direct;
                if (direct) {
                    hand_back({{i, std::move(done)}});
                } else {
                    done.output = buffer.take();
                    kept.emplace_back(i, std::move(done));
                }
            }
            hand_back(std::move(kept));
            kept.clear();
        }
        std::lock_guard lock(mutex_);
        searchers_.push_back(std::move(searcher));
    }

    // Whether the next job may start: no worker runs more than window_ jobs
    // ahead of the printing, and for the pieces of a split file, whose
    // output may be as large as the piece, no more than one per worker and
    // two.
    bool may_claim() const {
        if (next_job_ >= jobs_.size()) return false;
        const std::size_t window = jobs_[next_job_].split ? workers_.size() + 2 : window_;
        return next_job_ < next_print_ + window;
    }

    void hand_back(std::vector<std::pair<std::size_t, Done>> finished) {
        if (finished.empty()) return;
        std::lock_guard lock(mutex_);
        for (auto& [i, done] : finished) done_[i] = std::move(done);
        // Workers held back by the window may go on once the printed
        // inputs move it; otherwise this worker takes the next jobs itself.
        const bool window_full = next_job_ < jobs_.size() && !may_claim();
        advance();
        if (window_full || cancel_) ready_.notify_all();
    }

    const Options& options_;
    const Pattern& pattern_;
    const Replacement* replacement_;
    PrintSettings print_;
    bool context_;
    Output out_;
    std::uint64_t written_seen_ = 0;
    std::atomic<bool> printed_any_ = false;
    bool selected_ = false;
    bool trouble_ = false;
    bool pieces_selected_ = false;  // of the split file being printed
    std::uint64_t pieces_counted_ = 0;
    std::atomic<bool> cancel_ = false;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::thread> workers_;
    std::vector<std::unique_ptr<Searcher>> searchers_;
    std::deque<Pattern> patterns_;  // one per worker; a deque keeps them where they are
    std::vector<Job> unpublished_;  // found by the walk, not yet handed to the workers
    std::deque<Job> jobs_;
    std::deque<Done> done_;
    std::size_t next_job_ = 0;
    std::atomic<std::size_t> next_print_ = 0;
    std::size_t window_ = 0;
    bool walk_done_ = false;
};

int run(std::span<const std::string_view> args) {
    const auto started = std::chrono::steady_clock::now();
    auto command = parse_command_line(args);
    if (!command) {
        complain(command.error());
        Output err(STDERR_FILENO);
        err.write(usage_line());
        err.write("\nTry 'quarn --help' for more information.\n");
        return kTrouble;
    }
    if (std::holds_alternative<ShowHelp>(*command)) {
        Output out(STDOUT_FILENO);
        out.write(help_text());
        return kSelected;
    }
    if (std::holds_alternative<ShowVersion>(*command)) {
        Output out(STDOUT_FILENO);
        out.write("quarn ");
        out.write(kVersion);
        out.write('\n');
        return kSelected;
    }
    if (std::holds_alternative<ShowTypes>(*command)) {
        Output out(STDOUT_FILENO);
        for (const FileType& type : file_types()) {
            out.write(type.name);
            out.write(':');
            for (std::size_t i = 0; i < type.globs.size(); ++i) {
                out.write(i == 0 ? " " : ", ");
                out.write(type.globs[i]);
            }
            out.write('\n');
        }
        return kSelected;
    }
    Options options = std::get<Options>(std::move(*command));
    for (const auto& list : {options.types, options.types_not}) {
        for (const std::string& type : list) {
            if (find_file_type(type) == nullptr) {
                complain("unknown file type: '" + type + "' (see --type-list)");
                return kTrouble;
            }
        }
    }

    // The core reads only valid UTF-8, and arguments are whatever bytes the shell passed.
    if (options.replace && first_invalid_utf8(*options.replace)) {
        complain("the replacement template is not valid UTF-8");
        return kTrouble;
    }
    const auto pattern = Pattern::compile(options);
    if (!pattern) {
        complain_pattern(pattern.error());
        return kTrouble;
    }
    if (options.explain) {
        Output out(STDOUT_FILENO);
        out.write(explain(options.patterns, *pattern));
        out.flush();
        return kSelected;
    }
    std::optional<Replacement> replacement;
    if (options.replace) replacement = Replacement::parse(*options.replace);

    // With no FILE: standard input, unless it is a terminal, which nobody
    // means to search: then the current directory, its paths printed bare.
    bool search_cwd = false;
    if (options.files.empty()) {
        if (::isatty(STDIN_FILENO) == 1) {
            search_cwd = true;
            options.files.emplace_back(".");
        } else {
            options.files.emplace_back("-");
        }
    }
    bool any_directory = false;
    for (const std::string& file : options.files) {
        struct stat st {};
        if (file != "-" && ::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) any_directory = true;
    }
    PrintSettings print;
    print.with_filename = options.with_filename.value_or(options.files.size() > 1 || any_directory);
    print.color = !options.json && use_color(options.color);

    std::size_t threads = options.threads;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    if (!any_directory && options.files.size() == 1 && !piece_size(options.files.front(), options, threads)) {
        threads = 1;
    }

    Run run(options, *pattern, replacement ? &*replacement : nullptr, print);
    run.start(threads);
    for (const std::string& file : options.files) {
        if (file == "-") {
            const std::string name(options.json ? "<stdin>" : kStandardInputName);
            if (!run.add(Job{Job::Kind::Search, name, "-", {}, false, nullptr, 0})) break;
            continue;
        }
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            if (!run.add(Job{Job::Kind::Error, file, {}, std::strerror(errno), false, nullptr, 0})) break;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (const auto piece = piece_size(file, options, threads)) {
                auto split = std::make_shared<SplitFile>();
                const auto size = static_cast<std::uint64_t>(st.st_size);
                for (std::uint64_t at = 0; at < size; at += *piece) split->starts.push_back(at);
                split->starts.push_back(size);
                split->line_feeds.resize(split->starts.size() - 1);
                bool more = true;
                for (std::size_t k = 0; k + 1 < split->starts.size() && more; ++k) {
                    more = run.add(Job{Job::Kind::Search, file, file, {}, false, split, k});
                }
                if (!more) break;
                continue;
            }
            if (!run.add(Job{Job::Kind::Search, file, file, {}, false, nullptr, 0})) break;
            continue;
        }
        bool more = true;
        walk_directory(file, search_cwd ? "" : std::string_view(file), options, [&](WalkEvent event) {
            switch (event.kind) {
                case WalkEvent::Kind::File:
                    more = run.add(Job{Job::Kind::Search, event.path, event.detail, {}, true, nullptr, 0});
                    break;
                case WalkEvent::Kind::Error:
                    more = run.add(Job{Job::Kind::Error, event.path, {}, event.detail, false, nullptr, 0});
                    break;
                case WalkEvent::Kind::Skipped:
                    more = run.add(Job{Job::Kind::Note, event.path, {}, "skipped, " + event.detail, false, nullptr, 0});
                    break;
            }
            return more;
        });
        if (!more) break;
    }
    run.finish();
    return run.exit_status(started);
}

}  // namespace

}  // namespace quarn::cli

int main(int argc, char** argv) {
    try {
        const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        return quarn::cli::run(args);
    } catch (const quarn::InternalFault& fault) {
        quarn::cli::complain(std::string("internal error: ") + fault.what());
    } catch (const std::bad_alloc&) {
        quarn::cli::complain("out of memory");
    }
    return 2;
}
