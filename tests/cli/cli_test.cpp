// The quarn tool as a user meets it: each test runs the built executable
// with arguments, standard input (through a pipe) and files in a scratch
// directory, and checks what it prints, on which stream, and its exit
// status. Tables hold the cases; a few tests check properties over many
// inputs instead:
//  - a file and standard input give the same output (mapped versus read);
//  - input larger than one read block keeps its line numbers;
//  - the whole-block line search equals a search of every line on its own
//    (forced by a lookahead, which makes the tool search line by line);
//  - on the part of the dialect that reads as POSIX extended syntax,
//    "quarn -o" prints what GNU "grep -oE" prints (skipped without it).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quarn {
namespace {

namespace fs = std::filesystem;

struct Result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
    return os << "status " << r.status << "\n--- stdout\n" << r.out << "--- stderr\n" << r.err;
}

// Runs program with args (argv[0] is program), feeding input on standard
// input, in directory cwd.
Result run_program(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input, const fs::path& cwd) {
    // The tool may exit without reading all its input; the writer must not die of it.
    ::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    std::thread writer([fd = in_pipe[1], &input] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    Result result;
    std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_fds = 2;
    char buffer[1 << 16];
    while (open_fds > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    writer.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

struct Row {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
};

// A scratch directory with a few files, removed afterwards; the tool runs
// inside it so that file names print short.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "quarn-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        write_file(dir_ / "a.txt", "alpha\nbeta\ngamma\n");
        write_file(dir_ / "b.txt", "delta\nepsilon\nbeta\n");
        write_file(dir_ / "nonl.txt", "one\ntwo");
        write_file(dir_ / "empty.txt", "");
        write_file(dir_ / "bad.txt", "ok\n\xff\nok\n");
    }
    void TearDown() override { fs::remove_all(dir_); }

    Result quarn(const std::vector<std::string>& args, const std::string& input = "") const {
        return run_program(QUARN_CLI_PATH, args, input, dir_);
    }

    // Each row's output and status, with nothing on standard error.
    void check(const std::vector<Row>& rows) const {
        for (const Row& row : rows) {
            const Result r = quarn(row.args, row.input);
            EXPECT_EQ(r.out, row.out) << row.name << "\n" << r;
            EXPECT_EQ(r.status, row.status) << row.name << "\n" << r;
            EXPECT_EQ(r.err, "") << row.name;
        }
    }

    fs::path dir_;
};

const std::string kFruit = "apple\nbanana\ncherry\ndate\n";

TEST_F(CliTest, OutputOptions) {
    check({
        {"lines with a match", {"an"}, kFruit, "banana\n", 0},
        {"nothing matches", {"zz"}, kFruit, "", 1},
        {"invert", {"-v", "an"}, kFruit, "apple\ncherry\ndate\n", 0},
        {"invert selects nothing", {"-v", "[a-z]"}, kFruit, "", 1},
        {"count lines", {"-c", "a"}, kFruit, "3\n", 0},
        {"count of no line", {"-c", "zz"}, kFruit, "0\n", 1},
        {"count matches with -o", {"-co", "a"}, kFruit, "5\n", 0},
        {"count inverted", {"-cv", "e"}, kFruit, "1\n", 0},
        {"each match", {"-o", "an"}, kFruit, "an\nan\n", 0},
        {"each match, numbered", {"-on", "a"}, kFruit, "1:a\n2:a\n2:a\n2:a\n4:a\n", 0},
        {"line numbers", {"-n", "e"}, kFruit, "1:apple\n3:cherry\n4:date\n", 0},
        {"inverted line numbers", {"-vn", "e"}, kFruit, "2:banana\n", 0},
        {"-o with -v prints nothing", {"-ov", "an"}, kFruit, "", 0},
        {"dash is standard input", {"an", "-"}, kFruit, "banana\n", 0},
        {"file name forced", {"-H", "an"}, kFruit, "(standard input):banana\n", 0},
        {"replace every match", {"-r", "<\\G>", "an"}, kFruit, "b<an><an>a\n", 0},
        {"replace, attached value", {"-r<\\0>", "an"}, kFruit, "b<an><an>a\n", 0},
        {"replace with a group", {"--replace=[\\1]", "(n)a"}, kFruit, "ba[n][n]\n", 0},
        {"replace by name", {"-r", "\\g{x}!", "(x:a)n"}, kFruit, "ba!a!a\n", 0},
        {"replace, each match alone", {"-o", "-r", "[\\1]", "(n)a"}, kFruit, "[n]\n[n]\n", 0},
        {"replace empty matches", {"-r", "-", "x*"}, "ab\n", "-a-b-\n", 0},
        {"ignore case", {"-i", "APPLE|CHERRY"}, kFruit, "apple\ncherry\n", 0},
        {"quiet, selected", {"-q", "an"}, kFruit, "", 0},
        {"quiet, nothing", {"-q", "zz"}, kFruit, "", 1},
        {"pattern after -e", {"-e", "-x"}, "a-x\nb\n", "a-x\n", 0},
        {"pattern after --", {"--", "-x"}, "a-x\nb\n", "a-x\n", 0},
        {"options after the pattern", {"an", "-n"}, kFruit, "2:banana\n", 0},
    });
}

TEST_F(CliTest, EmptyMatchesSelectLinesButPrintNothing) {
    check({
        {"-o skips empty matches", {"-o", "x*"}, kFruit, "", 0},
        {"every line selected", {"-c", "x*"}, kFruit, "4\n", 0},
        {"no non-empty match", {"-co", "x*"}, kFruit, "0\n", 0},
        {"empty line", {"-n", "^$"}, "x\n\ny\n", "2:\n", 0},
        {"one empty line", {"-c", ""}, "\n", "1\n", 0},
        {"empty input has no line", {"-c", ""}, "", "0\n", 1},
        {"a last line without line feed", {"-n", "o"}, "one\ntwo", "1:one\n2:two\n", 0},
    });
}

// Each line is its own text: anchors, word boundaries, classes and
// lookaround never see the neighbouring lines.
TEST_F(CliTest, LinesAreSearchedOnTheirOwn) {
    check({
        {"start anchor", {"-n", "^b"}, "ab\nb\nba\n", "2:b\n3:ba\n", 0},
        {"end anchor", {"-n", "b$"}, "ab\nb\nba\n", "1:ab\n2:b\n", 0},
        {"both anchors", {"-n", "^b$"}, "ab\nb\nba\n", "2:b\n", 0},
        {"word boundary at line start", {"-c", "\\bb"}, "ab\nb\nba\n", "2\n", 0},
        {"non-word boundary at line end", {"-c", "a\\B"}, "ba\nab\n", "1\n", 0},
        {"whitespace class", {"-o", "a\\sb"}, "a\nb\na b\n", "a b\n", 0},
        {"negated class", {"-o", "[^x]+"}, "ab\ncd\n", "ab\ncd\n", 0},
        {"non-word class", {"-o", "a\\W*b"}, "a\nb\na-b\n", "a-b\n", 0},
        {"dot with dot-all", {"-c", "(?s:)a.b"}, "a\nb\n", "0\n", 1},
        {"literal line feed in the pattern", {"a\nb"}, "a\nb\n", "", 1},
        {"lookbehind", {"-n", "(<:a)b"}, "a\nb\nab\n", "3:ab\n", 0},
        {"lookahead", {"-n", "a(>:\\s)"}, "a\nb\na b\n", "3:a b\n", 0},
        {"negative lookahead", {"-n", "a(>~:\\s)"}, "a\n b\n", "1:a\n", 0},
        {"multiline flag changes nothing", {"-c", "(?m:)^b"}, "ab\nb\n", "1\n", 0},
        {"carriage return stays in the line", {"-o", "b.$"}, "ab\r\n", "b\r\n", 0},
        {"backreference", {"-o", "(a+)b\\1"}, "aab\naabaa\n", "aabaa\n", 0},
        {"non-ASCII", {"-o", "[^a-z ]+"}, "über straße\nx\n", "ü\nß\n", 0},
    });
}

TEST_F(CliTest, WholeTextMode) {
    const std::string text = "one two\nthree four\n";
    check({
        {"match across lines", {"-z", "-o", "two\\sthree"}, text, "two\nthree\n", 0},
        {"the whole text when it matches", {"-z", "two\\sthree"}, text, text, 0},
        {"nothing when it does not", {"-z", "two three"}, text, "", 1},
        {"one text", {"-z", "-c", "o"}, text, "1\n", 0},
        {"its matches", {"-z", "-co", "o"}, text, "3\n", 0},
        {"inverted", {"-z", "-v", "zz"}, text, text, 0},
        {"replaced", {"-z", "-r", "_", "\\s"}, text, "one_two_three_four_\n", 0},
        {"a line feed is added", {"-z", "o"}, "one\ntwo", "one\ntwo\n", 0},
        {"only when none ends it", {"-z", "-r", "\n", "o$"}, "one\ntwo", "one\ntw\n", 0},
        {"line of each match", {"-z", "-n", "-o", "t\\w+"}, text, "1:two\n2:three\n", 0},
        {"lookbehind sees the line before", {"-z", "-c", "(<:two\\s)three"}, text, "1\n", 0},
        {"anchors without the flag", {"-z", "-c", "^three"}, text, "0\n", 1},
        {"anchors with the flag", {"-z", "-c", "(?m:)^three"}, text, "1\n", 0},
        {"empty input holds no text", {"-z", "-c", ""}, "", "0\n", 1},
    });
}

TEST_F(CliTest, Color) {
    const std::string red = "\x1b[1;31m", off = "\x1b[0m";
    check({
        {"matches highlighted", {"--color=always", "an"}, "banana\n",
         "b" + red + "an" + off + red + "an" + off + "a\n", 0},
        {"prefixes styled", {"--color=always", "-Hn", "b"}, "b\n",
         "\x1b[35m(standard input)" + off + "\x1b[36m:" + off + "\x1b[32m1" + off + "\x1b[36m:" +
             off + red + "b" + off + "\n", 0},
        {"replacements highlighted", {"--colour=always", "-r", "X", "n"}, "an\n",
         "a" + red + "X" + off + "\n", 0},
        {"empty matches are not", {"--color=always", "x*"}, "ab\n", "ab\n", 0},
        {"inverted lines are plain", {"--color=always", "-v", "x"}, "ab\n", "ab\n", 0},
        {"never", {"--color=never", "an"}, "banana\n", "banana\n", 0},
        {"auto, not a terminal", {"--color", "an"}, "banana\n", "banana\n", 0},
    });
}

TEST_F(CliTest, Files) {
    check({
        {"names with several files", {"beta", "a.txt", "b.txt"}, "", "a.txt:beta\nb.txt:beta\n", 0},
        {"names suppressed", {"-h", "beta", "a.txt", "b.txt"}, "", "beta\nbeta\n", 0},
        {"counts per file", {"-c", "t", "a.txt", "b.txt", "empty.txt"}, "",
         "a.txt:1\nb.txt:2\nempty.txt:0\n", 0},
        {"file and standard input", {"-n", "beta", "-", "a.txt"}, "x\nbeta\n",
         "(standard input):2:beta\na.txt:2:beta\n", 0},
        {"no last line feed", {"-c", "o", "nonl.txt"}, "", "2\n", 0},
        {"empty file", {"x*", "empty.txt"}, "", "", 1},
    });
}

TEST_F(CliTest, Errors) {
    struct ErrorRow {
        std::string name;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const std::string usage =
        "Usage: quarn [OPTIONS] PATTERN [FILE...]\nTry 'quarn --help' for more information.\n";
    const std::vector<ErrorRow> rows = {
        {"bad pattern", {"(a", "a.txt"}, "", "quarn: parse error: expected RightParen, found EOF\n"},
        {"bad pattern with -i", {"-i", "a)"}, "", "quarn: parse error: expected EOF, found `)`\n"},
        {"missing file among others", {"-c", "beta", "a.txt", "missing.txt", "b.txt"},
         "a.txt:1\nb.txt:1\n", "quarn: missing.txt: No such file or directory\n"},
        {"missing file, no match elsewhere", {"zzz", "a.txt", "missing.txt"}, "",
         "quarn: missing.txt: No such file or directory\n"},
        {"directory", {"a", "."}, "", "quarn: .: Is a directory\n"},
        {"invalid UTF-8 is not searched", {"-c", "ok", "bad.txt", "a.txt"}, "a.txt:0\n",
         "quarn: bad.txt: invalid UTF-8 at line 2, byte offset 3\n"},
        {"pattern not UTF-8", {"a\xff", "a.txt"}, "", "quarn: the pattern is not valid UTF-8\n"},
        {"template not UTF-8", {"-r", "\xc3", "a", "a.txt"}, "",
         "quarn: the replacement template is not valid UTF-8\n"},
        {"no pattern", {}, "", "quarn: no pattern given\n" + usage},
        {"unknown option", {"--bogus", "a"}, "", "quarn: unknown option: --bogus\n" + usage},
        {"unknown short option", {"-oX", "a"}, "", "quarn: unknown option: -X\n" + usage},
        {"missing template", {"a", "-r"}, "", "quarn: option -r needs a template\n" + usage},
        {"bad color", {"--color=sometimes", "a"}, "",
         "quarn: invalid argument for --color: 'sometimes' (use auto, always or never)\n" + usage},
    };
    for (const ErrorRow& row : rows) {
        const Result r = quarn(row.args, "");
        EXPECT_EQ(r.status, 2) << row.name << "\n" << r;
        EXPECT_EQ(r.out, row.out) << row.name;
        EXPECT_EQ(r.err, row.err) << row.name;
    }
}

TEST_F(CliTest, InvalidUtf8OnStandardInput) {
    const Result r = quarn({"fine"}, "fine\nbad \xc3\x28\n");
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.err, "quarn: (standard input): invalid UTF-8 at line 2, byte offset 9\n");
    // Surrogates and overlong forms are not UTF-8 either.
    for (const std::string bad : {"\xed\xa0\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "\xe2\x82"}) {
        EXPECT_EQ(quarn({"x"}, "ok\n" + bad + "\n").status, 2) << "bytes: " << bad.size();
    }
    EXPECT_EQ(quarn({"-c", "\xe2\x82\xac"}, "a\xe2\x82\xac\xf0\x9f\x98\x80\n").out, "1\n");
}

TEST_F(CliTest, QuietSucceedsDespiteAnEarlierError) {
    EXPECT_EQ(quarn({"-q", "beta", "missing.txt", "a.txt"}).status, 0);
    EXPECT_EQ(quarn({"-q", "zzz", "missing.txt", "a.txt"}).status, 2);
}

TEST_F(CliTest, HelpAndVersion) {
    const Result help = quarn({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: quarn [OPTIONS] PATTERN [FILE...]\n")) << help.out;
    const Result version = quarn({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quarn 0.1.0\n");
}

// --explain names the engine the plan picked for each kind of pattern, and
// searches nothing.
TEST_F(CliTest, ExplainPrintsThePlan) {
    const struct {
        const char* pattern;
        const char* bounds;
    } rows[] = {
        {"Holmes|Watson", "bounds: literal searcher"},
        {"Holmes.*Watson", "bounds: lazy DFA"},
        {"(<:Mr\\. )Holmes", "bounds: BoundsScan"},
        {"(\\w+) \\1", "bounds: exact attempts"},
    };
    for (const auto& row : rows) {
        const Result r = quarn({"--explain", row.pattern, "no-such-file"});
        EXPECT_EQ(r.status, 0) << row.pattern;
        EXPECT_NE(r.out.find(row.bounds), std::string::npos) << row.pattern << "\n" << r.out;
        EXPECT_NE(r.out.find("prefilter: "), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "") << row.pattern;
    }
    EXPECT_EQ(quarn({"--explain", "(a"}).status, 2);
}

// A mapped file and the same bytes read from a pipe print the same.
TEST_F(CliTest, FileAndStandardInputAgree) {
    const std::string sample = read_file(QUARN_CLI_SAMPLE);
    ASSERT_FALSE(sample.empty());
    fs::copy_file(QUARN_CLI_SAMPLE, dir_ / "sample.txt");
    const std::vector<std::vector<std::string>> option_sets = {
        {"-n", "Holmes"}, {"-o", "[A-Z][a-z]+"}, {"-cv", "e"}, {"-n", "-r", "<\\1>", "(w[a-z]+)"},
        {"-no", "(name:Holmes|Watson)(>:\\,)"}, {"-z", "-o", "Holmes\\s+[a-z]+"},
    };
    for (auto args : option_sets) {
        const Result from_pipe = quarn(args, sample);
        args.push_back("sample.txt");
        const Result from_file = quarn(args);
        EXPECT_EQ(from_pipe.out, from_file.out) << args.front() << " " << args[1];
        EXPECT_EQ(from_pipe.status, 0) << from_pipe;
        EXPECT_EQ(from_file.status, 0) << from_file;
    }
}

// More than one read block, and a line longer than the first buffer.
TEST_F(CliTest, LargeInput) {
    std::string text;
    for (int i = 0; i < 300000; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string expected = "8:line 7\n123457:line 123456\n300000:line 299999\n";
    EXPECT_EQ(quarn({"-n", "^line (123456|299999|7)$"}, text).out, expected);
    write_file(dir_ / "big.txt", text);
    EXPECT_EQ(quarn({"-n", "^line (123456|299999|7)$", "big.txt"}).out, expected);
    EXPECT_EQ(quarn({"-cv", "^line [0-9]+$"}, text).out, "0\n");

    const std::string long_line = std::string(3 << 20, 'x') + "y\nshort y\n";
    EXPECT_EQ(quarn({"-c", "y"}, long_line).out, "2\n");
    EXPECT_EQ(quarn({"-on", "xy|s"}, long_line).out, "1:xy\n2:s\n");
}

// Random small patterns over a few letters, blanks and line ends: the fast
// search of whole blocks must select exactly the lines that a search of
// each line on its own selects. Appending an empty lookahead keeps every
// match as it is, but makes the tool search line by line.
TEST_F(CliTest, BlockSearchEqualsLineByLine) {
    std::mt19937 rng(20240607);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const std::vector<std::string> atoms = {"a", "b", "A", ".", "^", "$", "\\b", "\\B", "[ab]", "[^a]",
                                            "\\s", "\\S", "\\w", "\\W", " ", "(?i:)", "(?s:)", "(?m:)"};
    const std::vector<std::string> quantifiers = {"", "", "*", "+", "?", "*?"};
    std::function<std::string(int)> gen = [&](int depth) -> std::string {
        std::string p;
        const std::size_t items = 1 + pick(3);
        for (std::size_t i = 0; i < items; ++i) {
            if (depth > 0 && pick(4) == 0) {
                p += "(" + gen(depth - 1) + (pick(2) ? "|" + gen(depth - 1) : "") + ")";
            } else {
                p += atoms[pick(atoms.size())];
            }
            p += quantifiers[pick(quantifiers.size())];
        }
        if (pick(8) == 0) p += "\\1";
        return p;
    };
    std::string text;
    for (int line = 0; line < 60; ++line) {
        const std::size_t len = pick(7);
        for (std::size_t i = 0; i < len; ++i) text += "ab A\t-"[pick(6)];
        text += '\n';
    }
    write_file(dir_ / "lines.txt", text);
    int compared = 0;
    for (int round = 0; round < 150; ++round) {
        const std::string pattern = gen(2);
        const Result block = quarn({"-n", pattern, "lines.txt"});
        const Result line_by_line = quarn({"-n", "(?:" + pattern + ")(>:)", "lines.txt"});
        if (block.status == 2) continue;  // e.g. \1 with no group
        ++compared;
        EXPECT_EQ(block.out, line_by_line.out) << "pattern: " << pattern;
        EXPECT_EQ(block.status, line_by_line.status) << "pattern: " << pattern;
    }
    EXPECT_GT(compared, 100) << "too few of the generated patterns compiled";
}

// Patterns that mean the same in this dialect and in POSIX extended syntax
// (no braces, colons or commas, which must be escaped here).
const std::vector<std::string> kPosixPatterns = {
    "Holmes", "[A-Z][a-z]+", "\\w+ing\\b", "(Sher|Hol)[a-z]*", "[0-9]+", "^The", "y.$", "\\bth",
    "e(a|ee|eee)+", "\\s+[a-z]", "a[^ ]*e", "(a|ab)(c|bcd)(d*)", "[0-9]+\\.[0-9]+",
    "[a-z]+@[a-z]+", "mis+", "s+i", "(ab)+", "a+|b+", "[^a-z ]+", "(aa|aaa)+", "(a|ab)(ba|b)*",
    "x=[0-9]+;", "[<>]", "\\.$", "(i|is|iss|issi)+p", "[A-Z]+ [A-Z]+",
};

bool have_gnu_grep() {
    const Result r = run_program("/bin/sh", {"-c", "grep --version"}, "", fs::current_path());
    return r.status == 0 && r.out.find("GNU grep") != std::string::npos;
}

void compare_with_grep(const fs::path& text) {
    for (const std::string& pattern : kPosixPatterns) {
        const Result ours = run_program(QUARN_CLI_PATH, {"-o", pattern, text.string()}, "", fs::current_path());
        const Result theirs = run_program("/usr/bin/env", {"LC_ALL=C", "grep", "-oE", pattern, text.string()}, "",
                                          fs::current_path());
        EXPECT_EQ(ours.out, theirs.out) << "pattern " << pattern << " on " << text;
        EXPECT_EQ(ours.status, theirs.status) << "pattern " << pattern << " on " << text;
    }
}

TEST(CliAgainstGrep, OnlyMatchingPrintsWhatGrepPrints) {
    if (!have_gnu_grep()) GTEST_SKIP() << "GNU grep not found";
    compare_with_grep(QUARN_CLI_SAMPLE);
    compare_with_grep(fs::path(QUARN_CLI_DATA_DIR) / "mixed.txt");
}

TEST(CliAgainstGrep, OnTheBenchmarkText) {
    const fs::path sherlock = fs::path(QUARN_SOURCE_DIR) / ".." / "shared" / "bench" / "haystacks" / "sherlock.txt";
    if (!fs::exists(sherlock)) GTEST_SKIP() << sherlock << " not present";
    if (!have_gnu_grep()) GTEST_SKIP() << "GNU grep not found";
    compare_with_grep(sherlock);
}

}  // namespace
}  // namespace quarn
