// Rust's regex crate, leftmost-first, measured by a runner of its own
// (bench/rust, built offline with cargo against Debian's crates). The runner
// reads the pattern and the text from files, counts by the benchmark's loop,
// repeats under the policy and prints its count and median time; the
// supervisor here writes the files, starts it, and stops it at the cap.

#include "engines.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "measure.h"

namespace quarn::bench {

namespace {

// The files handed to the runner, in a directory of their own, removed when
// the tool ends. The texts are written once each.
class Scratch {
public:
    ~Scratch() {
        for (const std::string& f : files_) std::remove(f.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }

    std::expected<std::string, std::string> write(const std::string& name, std::string_view bytes) {
        if (dir_.empty()) {
            char templ[] = "/tmp/quarn-bench-rust-XXXXXX";
            if (mkdtemp(templ) == nullptr) return std::unexpected("cannot make a scratch directory");
            dir_ = templ;
        }
        const std::string path = dir_ + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return std::unexpected("cannot write " + path);
        files_.push_back(path);
        return path;
    }

    std::expected<std::string, std::string> text_file(std::string_view text) {
        const auto key = std::pair{static_cast<const void*>(text.data()), text.size()};
        if (auto it = texts_.find(key); it != texts_.end()) return it->second;
        auto path = write("text" + std::to_string(texts_.size()), text);
        if (path) texts_.emplace(key, *path);
        return path;
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
    std::map<std::pair<const void*, std::size_t>, std::string> texts_;
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

Timing failed(std::string message) {
    Timing t;
    t.status = Timing::Status::Error;
    t.message = std::move(message);
    return t;
}

// Runs the runner with args; its first output line, or a timeout after
// limit seconds.
struct RunnerOutput {
    bool timed_out = false;
    std::string line;
    std::string problem;
};

RunnerOutput run_runner(const std::vector<std::string>& args, double limit) {
    int fds[2];
    RunnerOutput out;
    if (pipe(fds) != 0) {
        out.problem = "pipe failed";
        return out;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        out.problem = "fork failed";
        return out;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(limit);
    char buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            out.timed_out = true;
            break;
        }
        pollfd p{.fd = fds[0], .events = POLLIN, .revents = 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.line.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (out.timed_out) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!out.timed_out && WIFSIGNALED(status)) out.problem = std::string("ended by signal: ") + strsignal(WTERMSIG(status));
    if (const std::size_t nl = out.line.find('\n'); nl != std::string::npos) out.line.resize(nl);
    return out;
}

std::string number(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

}  // namespace

std::optional<Engine> rust_regex_engine(const std::string& runner_path) {
    if (runner_path.empty() || access(runner_path.c_str(), X_OK) != 0) return std::nullopt;
    Engine e;
    e.name = "rust-regex";
    e.rule = Rule::First;
    // Its Unicode case folding and classes are not the suite's in every
    // corner; a differing count is shown, not failed.
    e.strict = false;
    e.external_count = [runner_path](const Benchmark& b, std::string_view text, const Policy& policy) -> Timing {
        auto pattern_file = scratch().write("pattern", b.pattern_std);
        if (!pattern_file) return failed(pattern_file.error());
        auto text_file = scratch().text_file(text);
        if (!text_file) return failed(text_file.error());
        const std::vector<std::string> args = {runner_path,
                                               *pattern_file,
                                               *text_file,
                                               b.model == Model::CountSpans ? "1" : "0",
                                               std::to_string(policy.min_reps),
                                               number(policy.min_seconds),
                                               std::to_string(policy.max_reps),
                                               number(policy.cap_seconds)};
        // The cap is the runner's for its repetitions; compiling gets as much again.
        const RunnerOutput out = run_runner(args, 2 * policy.cap_seconds + 1);
        Timing t;
        if (out.timed_out) {
            t.status = Timing::Status::Timeout;
            return t;
        }
        if (!out.problem.empty()) {
            t.status = Timing::Status::Crash;
            t.message = out.problem;
            return t;
        }
        std::istringstream in(out.line);
        std::string word;
        in >> word;
        if (word == "error") {
            std::string message;
            std::getline(in, message);
            return failed(message.empty() ? "Rust regex: failed" : message.substr(1));
        }
        if (word != "ok" || !(in >> t.tally.count >> t.tally.g1sum >> t.median_seconds >> t.reps))
            return failed("the Rust runner said: " + out.line);
        return t;
    };
    return e;
}

}  // namespace quarn::bench
