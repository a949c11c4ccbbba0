// quarn: print the lines of files that hold a match of a pattern.
//
// The command line is read (options.h), the pattern compiled once
// (pattern.h), and the inputs are searched (search.h): each FILE operand,
// and the files under each directory operand (walk.h). An input that cannot
// be opened or read is reported by name and the others are still searched.
//
// Several inputs are searched at once by a bounded pool of workers (-j),
// and the directories are listed by the same workers: what is to be done
// is a tree of nodes, each an input to search, a directory to list (its
// entries become its children) or a problem to report, and the output is
// that tree's in depth-first order, the order one worker walking and
// searching alone would print. Workers take the earliest node waiting,
// so the printing rarely waits. The worker whose node is next in order
// prints straight to standard output; the others keep their node's output
// until every node before it is printed, and no worker starts a node while
// much kept output waits unless the printing waits for that node, so
// memory stays bounded too.
//
// Exit status as grep's: 0 when something was selected, 1 when nothing
// was, 2 when anything went wrong (a usage mistake, a bad pattern, an input
// that failed), except that -q exits 0 at the first selected line. A
// closed output (EPIPE, when SIGPIPE is ignored) ends the process at once,
// quietly, with the status reached so far.

#include <sched.h>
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
#include <mutex>
#include <optional>
#include <queue>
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

constexpr std::size_t kMaxCopiedStates = 50000;
constexpr std::size_t kMaxClaim = 16;
constexpr std::size_t kOwnFiles = 16;  // of a directory, searched by the worker that listed it
// Kept output, finished and waiting for its turn to print, beyond which
// only the node the printing waits for is started.
constexpr std::size_t kMaxKeptNodes = 4096;
constexpr std::size_t kMaxKeptBytes = std::size_t{16} << 20;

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

// The cores this process may run on (as taskset or a container's CPU set
// leave them), else the machine's.
std::size_t available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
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
    enum class Kind { Search, List, Error, Note };
    Kind kind;
    std::string name;       // as printed
    std::string open_path;  // Search: what to open ("-" is standard input)
    std::string message;    // Error, Note
    bool found_by_walk = false;
    std::shared_ptr<SplitFile> split;  // set for a piece of a file
    std::size_t piece = 0;
    // List: the directory, and the walk it belongs to.
    std::shared_ptr<const DirectoryWalk> walk;
    std::optional<DirectoryWalk::Dir> dir;
};

// What a job left to print and to count.
struct Done {
    bool ready = false;
    bool direct = false;  // printed straight to the output already
    bool kept = false;    // output kept, counted among what waits to be printed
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

// A node of the tree of work (see the top of this file). Its parent owns
// it, among its siblings; a worker fills in done (and, for a directory,
// children) and then sets ready, after which only the printing touches it.
struct Node {
    Job job;
    // Its place: the index among its parent's children, the parent, and the
    // depth (the operands are at 1, below the top).
    const Node* parent = nullptr;
    std::uint32_t index = 0;
    std::uint32_t depth = 0;
    Done done;
    std::unique_ptr<Node[]> children;  // a directory's entries, in order, in one block
    std::size_t child_count = 0;
    std::atomic<bool> ready = false;
};

// Whether a comes before b in the output: the earlier of the two branches
// where their paths from the top part, a directory before what is in it.
bool earlier(const Node* a, const Node* b) {
    const Node* x = a;
    const Node* y = b;
    while (x->depth > y->depth) x = x->parent;
    while (y->depth > x->depth) y = y->parent;
    if (x == y) return a->depth < b->depth;
    while (x->parent != y->parent) {
        x = x->parent;
        y = y->parent;
    }
    return x->index < y->index;
}

// The queue's order: the earliest node in the output first.
struct LaterInOutput {
    bool operator()(const Node* a, const Node* b) const { return earlier(b, a); }
};

class Run {
public:
    Run(const Options& options, const Pattern& pattern, const Replacement* replacement, PrintSettings print)
        : options_(options), pattern_(pattern), replacement_(replacement), print_(print), out_(STDOUT_FILENO) {
        context_ = (options.before > 0 || options.after > 0) && !options.json && !options.quiet &&
                   options.list == ListFiles::None && !options.count && !options.count_matches;
    }

    // Adds one operand: searched at once with one worker, else kept for search().
    bool add(Job job) {
        if (threads_ <= 1) {
            if (cancel_) return false;
            Done done = execute(job, inline_searcher(), out_, printed_any_);
            done.direct = true;
            emit(done);
            return !cancel_;
        }
        operands_.push_back(std::move(job));
        return true;
    }

    void set_threads(std::size_t threads) { threads_ = threads; }
    [[nodiscard]] std::size_t threads() const { return threads_; }

    // Searches what add() kept, with threads_ workers, the calling thread one of them.
    void search() {
        if (threads_ <= 1) return;
        // Without a directory to list, no more workers than inputs (or pieces).
        const bool lists = std::any_of(operands_.begin(), operands_.end(),
                                       [](const Job& job) { return job.kind == Job::Kind::List; });
        if (!lists) threads_ = std::min(threads_, operands_.size());
        std::vector<Node*> first = adopt(top_, operands_);
        operands_.clear();
        top_.ready = true;
        stack_.push_back({&top_, 0});
        // The first node is the cursor before anything starts, so that it prints straight away.
        drain();
        enqueue(first);
        work(true);
        for (std::thread& helper : helpers_) helper.join();
        // Every node is done (or the search was cancelled): print what is left.
        drain();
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
        return status();
    }

private:
    int status() const {
        if (options_.quiet && selected_) return kSelected;
        if (trouble_) return kTrouble;
        return selected_ ? kSelected : kNothingSelected;
    }

    Searcher& inline_searcher() {
        if (searchers_.empty()) searchers_.push_back(new_searcher());
        return *searchers_.front();
    }
    std::unique_ptr<Searcher> new_searcher() {
        return std::make_unique<Searcher>(pattern_, options_, replacement_, print_, &cancel_);
    }
    // A worker's Searcher searches with a Pattern of its own: copies of one
    // compiled pattern share one cache of DFA states, and many workers that
    // each search often (a match on every few lines) spend their time
    // waiting for it. A very large automaton (thousands of -f patterns) is
    // shared instead: a copy per worker would cost more memory than the
    // waiting costs time.
    std::unique_ptr<Searcher> worker_searcher() {
        if (pattern_.regex().nfa().states.size() > kMaxCopiedStates) {
            std::lock_guard lock(searchers_mutex_);
            return new_searcher();
        }
        auto own = Pattern::compile(options_);
        std::lock_guard lock(searchers_mutex_);
        if (!own) return new_searcher();
        patterns_.push_back(std::move(*own));
        return std::make_unique<Searcher>(patterns_.back(), options_, replacement_, print_, &cancel_);
    }

    // What an Error or Note job leaves.
    Done report(const Job& job) const {
        Done done;
        done.ready = true;
        if (job.kind == Job::Kind::Error) {
            done.failed = true;
            if (!options_.no_messages) done.error = job.name + ": " + job.message;
        } else if (job.kind == Job::Kind::Note) {
            done.error = job.name + ": " + job.message;
        }
        return done;
    }

    Done execute(const Job& job, Searcher& searcher, Output& out, bool after_output) {
        if (job.kind != Job::Kind::Search) return report(job);
        Done done;
        done.ready = true;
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
    // counted and published first, then those before it are awaited. The
    // pieces before it were taken from the queue before it (they come
    // first in the output), so they are being searched or done.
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
        if (out_.error() == EPIPE) {
            // Nobody reads the output any more (`| head -1` with SIGPIPE
            // ignored): the search ends here, as SIGPIPE would have ended
            // it, without waiting for the workers (one may be reading an
            // input that never ends).
            std::_Exit(status());
        }
        if ((options_.quiet && selected_) || out_.error() != 0) cancel();
    }

    void cancel() {
        cancel_ = true;
        std::lock_guard lock(queue_mutex_);
        wake_.notify_all();
    }

    // Hands nodes to the workers; `taken` more were taken by the caller.
    void enqueue(const std::vector<Node*>& nodes, std::size_t taken = 0) {
        if (nodes.empty() && taken == 0) return;
        std::lock_guard lock(queue_mutex_);
        running_ += taken;
        if (nodes.empty()) return;
        for (Node* node : nodes) queue_.push(node);
        if (waiting_ == 0) return;
        if (nodes.size() == 1) {
            wake_.notify_one();
        } else {
            wake_.notify_all();
        }
    }

    // Whether so much finished output waits for its turn that only the node
    // the printing waits for may start.
    bool kept_too_much() const { return kept_nodes_ >= kMaxKeptNodes || kept_bytes_ >= kMaxKeptBytes; }

    // Takes the next few nodes to do into batch, none when all is done or
    // the search is cancelled; `finished` is how many the last batch held.
    // Nodes are taken a few at a time, fewer lock handoffs between many
    // workers on many small files; a piece of a split file alone, since its
    // line numbers may wait for the pieces before it.
    void claim(std::vector<Node*>& batch, std::size_t finished) {
        std::unique_lock lock(queue_mutex_);
        running_ -= finished;
        batch.clear();
        while (true) {
            if (cancel_) return;
            if (!queue_.empty()) {
                if (!kept_too_much()) {
                    const std::size_t want = std::clamp<std::size_t>(queue_.size() / threads_, 1, kMaxClaim);
                    while (batch.size() < want && !queue_.empty() && (batch.empty() || !queue_.top()->job.split)) {
                        batch.push_back(queue_.top());
                        queue_.pop();
                        if (batch.back()->job.split) break;
                    }
                } else if (queue_.top() == cursor_.load()) {
                    batch.push_back(queue_.top());
                    queue_.pop();
                }
                if (!batch.empty()) {
                    running_ += batch.size();
                    return;
                }
            } else if (running_ == 0) {
                // Only a running node can add more: nothing ever will.
                wake_.notify_all();
                return;
            }
            ++waiting_;
            wake_.wait(lock);
            --waiting_;
        }
    }

    // The calling thread works first alone: the other workers start (see
    // help) once it has done its first node. A search whose output closes at once
    // (`| head -1`) then ends before they cost anything, and the first
    // directory listed gives them work.
    void work(bool lead) {
        std::unique_ptr<Searcher> searcher = lead ? new_searcher() : worker_searcher();
        Output buffer;
        std::vector<Node*> batch;
        claim(batch, 0);
        while (!batch.empty()) {
            // A directory listed adds its first files to the batch (list).
            for (std::size_t i = 0; i < batch.size(); ++i) {
                run_node(*batch[i], *searcher, buffer, batch);
                advance();
                if (lead && helpers_.empty() && !cancel_ && threads_ > 1) {
                    helpers_.emplace_back([this] { help(1); });
                }
            }
            claim(batch, batch.size());
        }
        std::lock_guard lock(searchers_mutex_);
        searchers_.push_back(std::move(searcher));
    }

    // Worker number k (the calling thread is 0) starts workers 2k and
    // 2k + 1: starting a thread takes a while, and this way the workers
    // start each other rather than one after the other.
    void help(std::size_t k) {
        std::vector<std::thread> started;
        for (std::size_t next : {2 * k, 2 * k + 1}) {
            if (next < threads_) started.emplace_back([this, next] { help(next); });
        }
        work(false);
        for (std::thread& thread : started) thread.join();
    }

    // Does one node; sets it ready, after which it is the printing's.
    void run_node(Node& node, Searcher& searcher, Output& buffer, std::vector<Node*>& batch) {
        if (node.job.kind == Job::Kind::List) {
            list(node, batch);
            node.ready = true;
            ++finished_;
            return;
        }
        // Only the node the printing waits for can move it, so a worker that
        // finds its own node there may print without waiting.
        const bool direct = cursor_.load() == &node;
        Done done = execute(node.job, searcher, direct ? out_ : buffer, direct && printed_any_.load());
        done.direct = direct;
        if (!direct) {
            done.output = buffer.take();
            done.kept = true;
            kept_bytes_ += done.output.size();
            ++kept_nodes_;
        }
        node.done = std::move(done);
        node.ready = true;
        ++finished_;
    }

    // Makes jobs the children of parent; those that are work (not a
    // report, which is done at once) are returned for the queue.
    std::vector<Node*> adopt(Node& parent, std::vector<Job>& jobs) const {
        parent.children = std::make_unique<Node[]>(jobs.size());
        parent.child_count = jobs.size();
        std::vector<Node*> work;
        work.reserve(jobs.size());
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            Node& child = parent.children[i];
            child.parent = &parent;
            child.index = static_cast<std::uint32_t>(i);
            child.depth = parent.depth + 1;
            child.job = std::move(jobs[i]);
            if (child.job.kind == Job::Kind::Error || child.job.kind == Job::Kind::Note) {
                child.done = report(child.job);
                child.ready = true;
            } else {
                work.push_back(&child);
            }
        }
        return work;
    }

    // A directory's entries become its children. Its first few files join
    // the batch of the worker that listed it, which searches them next
    // (taken from no queue, and the directory is fresh in the kernel's
    // caches); the rest of the work goes to the queue.
    void list(Node& node, std::vector<Node*>& batch) {
        const DirectoryWalk& walk = *node.job.walk;
        DirectoryWalk::Listing listing = walk.list(*node.job.dir);
        std::vector<Job> jobs(listing.entries.size());
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            DirectoryWalk::Entry& entry = listing.entries[i];
            Job& job = jobs[i];
            job.name = std::move(entry.event.path);
            if (entry.dir) {
                job.kind = Job::Kind::List;
                job.walk = node.job.walk;
                job.dir = std::move(entry.dir);
            } else if (entry.event.kind == WalkEvent::Kind::File) {
                job.kind = Job::Kind::Search;
                job.open_path = std::move(entry.event.detail);
                job.found_by_walk = true;
            } else {
                const bool error = entry.event.kind == WalkEvent::Kind::Error;
                job.kind = error ? Job::Kind::Error : Job::Kind::Note;
                job.message = error ? std::move(entry.event.detail) : "skipped, " + entry.event.detail;
            }
        }
        std::vector<Node*> work = adopt(node, jobs);
        std::vector<Node*> rest;
        rest.reserve(work.size());
        std::size_t own = 0;
        for (Node* child : work) {
            if (own < kOwnFiles && child->job.kind == Job::Kind::Search) {
                batch.push_back(child);
                ++own;
            } else {
                rest.push_back(child);
            }
        }
        enqueue(rest, own);
    }

    // Prints what is ready, in order, unless another thread is at it; that
    // thread then looks again for what became ready meanwhile.
    void advance() {
        while (true) {
            const std::uint64_t seen = finished_.load();
            bool expected = false;
            if (!printing_.compare_exchange_strong(expected, true)) return;
            const bool emitted = drain();
            printing_ = false;
            if (emitted && waiting_.load() > 0) {
                std::lock_guard lock(queue_mutex_);
                wake_.notify_all();
            }
            if (finished_.load() == seen) return;
        }
    }

    // Walks the tree in output order from where the printing stands,
    // printing and freeing each ready node, up to the first one not ready
    // (which becomes the cursor). Called by one thread at a time.
    bool drain() {
        bool emitted = false;
        // No node is the cursor while nodes are freed: a new node could take
        // a freed one's address.
        cursor_ = nullptr;
        while (!stack_.empty()) {
            auto& [parent, next] = stack_.back();
            if (next == parent->child_count) {
                // Everything in it printed: its entries go.
                parent->children.reset();
                parent->child_count = 0;
                stack_.pop_back();
                continue;
            }
            Node* node = &parent->children[next];
            if (!node->ready.load()) {
                cursor_ = node;
                return emitted;
            }
            emit(node->done);
            emitted = true;
            if (node->done.kept) {
                kept_bytes_ -= node->done.output.size();
                --kept_nodes_;
            }
            ++next;
            if (node->job.kind == Job::Kind::List) {
                stack_.push_back({node, 0});
            } else {
                // Printed: what it held goes now (moved out, since an
                // assigned empty string would keep its memory), its place
                // with its directory.
                const Done done = std::move(node->done);
                const Job job = std::move(node->job);
            }
        }
        return emitted;
    }

    const Options& options_;
    const Pattern& pattern_;
    const Replacement* replacement_;
    PrintSettings print_;
    bool context_;
    std::size_t threads_ = 1;
    Output out_;
    std::uint64_t written_seen_ = 0;
    std::atomic<bool> printed_any_ = false;
    bool selected_ = false;
    bool trouble_ = false;
    bool pieces_selected_ = false;  // of the split file being printed
    std::uint64_t pieces_counted_ = 0;
    std::atomic<bool> cancel_ = false;

    std::mutex searchers_mutex_;
    std::vector<std::unique_ptr<Searcher>> searchers_;
    std::deque<Pattern> patterns_;  // one per worker; a deque keeps them where they are

    std::vector<std::thread> helpers_;  // worker 1, which starts the others
    std::vector<Job> operands_;  // for search()
    Node top_;  // the operands are its children
    std::mutex queue_mutex_;
    std::condition_variable wake_;
    std::priority_queue<Node*, std::vector<Node*>, LaterInOutput> queue_;
    std::size_t running_ = 0;           // nodes taken and not done; under queue_mutex_
    std::atomic<std::size_t> waiting_ = 0;  // workers waiting for a node
    std::atomic<std::size_t> kept_nodes_ = 0;
    std::atomic<std::size_t> kept_bytes_ = 0;
    std::atomic<std::uint64_t> finished_ = 0;

    // The printing: where it stands (a directory and its next entry, from
    // the top down), and the node it waits for.
    std::atomic<bool> printing_ = false;
    std::vector<std::pair<Node*, std::size_t>> stack_;
    std::atomic<Node*> cursor_ = nullptr;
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
    if (threads == 0) threads = available_cores();
    if (!any_directory && options.files.size() == 1 && !piece_size(options.files.front(), options, threads)) {
        threads = 1;
    }

    Run run(options, *pattern, replacement ? &*replacement : nullptr, print);
    run.set_threads(threads);
    for (const std::string& file : options.files) {
        if (file == "-") {
            const std::string name(options.json ? "<stdin>" : kStandardInputName);
            if (!run.add(Job{Job::Kind::Search, name, "-", {}, false, nullptr, 0, nullptr, std::nullopt})) break;
            continue;
        }
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            if (!run.add(Job{Job::Kind::Error, file, {}, std::strerror(errno), false, nullptr, 0, nullptr, std::nullopt})) break;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (const auto piece = piece_size(file, options, threads)) {
                auto split = std::make_shared<SplitFile>();
                const auto size = static_cast<std::uint64_t>(st.st_size);
                for (std::uint64_t at = 0; at < size; at += *piece) split->starts.push_back(at);
                split->starts.push_back(size);
                split->line_feeds.resize(split->starts.size() - 1);
                for (std::size_t k = 0; k + 1 < split->starts.size(); ++k) {
                    run.add(Job{Job::Kind::Search, file, file, {}, false, split, k, nullptr, std::nullopt});
                }
                continue;
            }
            if (!run.add(Job{Job::Kind::Search, file, file, {}, false, nullptr, 0, nullptr, std::nullopt})) break;
            continue;
        }
        const std::string_view display_root = search_cwd ? "" : std::string_view(file);
        if (run.threads() > 1) {
            // Listed by the workers, as every directory below it.
            auto walk = std::make_shared<const DirectoryWalk>(file, display_root, options);
            auto root = walk->root();
            run.add(Job{Job::Kind::List, std::string(display_root), {}, {}, false, nullptr, 0, std::move(walk), std::move(root)});
            continue;
        }
        bool more = true;
        walk_directory(file, display_root, options, [&](WalkEvent event) {
            switch (event.kind) {
                case WalkEvent::Kind::File:
                    more = run.add(Job{Job::Kind::Search, event.path, event.detail, {}, true, nullptr, 0, nullptr, std::nullopt});
                    break;
                case WalkEvent::Kind::Error:
                    more = run.add(Job{Job::Kind::Error, event.path, {}, event.detail, false, nullptr, 0, nullptr, std::nullopt});
                    break;
                case WalkEvent::Kind::Skipped:
                    more = run.add(Job{Job::Kind::Note, event.path, {}, "skipped, " + event.detail, false, nullptr, 0, nullptr, std::nullopt});
                    break;
            }
            return more;
        });
        if (!more) break;
    }
    run.search();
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
