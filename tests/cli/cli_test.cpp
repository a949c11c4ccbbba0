// The quarn tool as a user meets it: each test runs the built executable
// with arguments, standard input (through a pipe) and files in a scratch
// directory, and checks what it prints, on which stream, and its exit
// status. Tables hold the cases; a few tests check properties over many
// inputs instead:
//  - a file and standard input give the same output (a regular file
//    versus a pipe);
//  - input larger than one read block keeps its line numbers;
//  - the whole-block line search equals a search of every line on its own
//    (forced by a lookahead, which makes the tool search line by line);
//  - on the part of the dialect that reads as POSIX extended syntax,
//    "quarn -o" prints what GNU "grep -oE" prints (skipped without it);
//  - directory search over a generated tree (ignore files, hidden files,
//    a binary file, links, a Latin-1 file) selects the lines ripgrep
//    selects, under each option that decides which files are searched;
//  - the ignore rules leave out what `git ls-files --others
//    --exclude-standard` leaves out;
//  - several workers print what one worker prints, in the same order,
//    also when they list the directories (a random nested tree);
//  - a closed output ends a search by several workers at once.
// Some runs need a terminal (colour, searching the current directory) or a
// standard input that never ends (stopping at the first line that decides).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pty.h>

#include <algorithm>
#include <array>
#include <chrono>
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

// The argv of program with args, for execv; it borrows the strings.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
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
    std::vector<char*> argv = make_argv(program, args);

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
        {"bad pattern", {"(a", "a.txt"}, "",
         "quarn: parse error: expected RightParen, found EOF\n    (a\n      ^\n"},
        {"bad pattern with -i", {"-i", "a)"}, "", "quarn: parse error: expected EOF, found `)`\n    a)\n     ^\n"},
        {"caret under the character", {"-e", "ok", "-e", "\u00e9(?P"}, "",
         "quarn: parse error: expected expression, found `?`\n    \u00e9(?P\n      ^\n"},
        {"missing file among others", {"-c", "beta", "a.txt", "missing.txt", "b.txt"},
         "a.txt:1\nb.txt:1\n", "quarn: missing.txt: No such file or directory\n"},
        {"missing file, no match elsewhere", {"zzz", "a.txt", "missing.txt"}, "",
         "quarn: missing.txt: No such file or directory\n"},
        {"pattern not UTF-8", {"a\xff", "a.txt"}, "", "quarn: the pattern is not valid UTF-8\n"},
        {"template not UTF-8", {"-r", "\xc3", "a", "a.txt"}, "",
         "quarn: the replacement template is not valid UTF-8\n"},
        {"no pattern", {}, "", "quarn: no pattern given\n" + usage},
        {"unknown option", {"--bogus", "a"}, "", "quarn: unknown option: --bogus\n" + usage},
        {"unknown short option", {"-oX", "a"}, "", "quarn: unknown option: -X\n" + usage},
        {"missing template", {"a", "-r"}, "", "quarn: option -r needs a template\n" + usage},
        {"unknown type", {"-t", "nope", "a", "a.txt"}, "", "quarn: unknown file type: 'nope' (see --type-list)\n"},
        {"bad number", {"-m", "x", "a"}, "", "quarn: invalid number for -m: 'x'\n" + usage},
        {"missing pattern file", {"-f", "nowhere.txt"}, "", "quarn: nowhere.txt: cannot read the pattern file\n" + usage},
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

// Bytes that are not UTF-8 match no character, but the rest of their line
// and of the input is still searched, and lines print as they are: the
// same from a file and from standard input.
TEST_F(CliTest, InvalidUtf8MatchesNoCharacter) {
    // Surrogates, overlong forms, above U+10FFFF, a cut sequence, Latin-1, a stray byte.
    for (const std::string bad : {"\xed\xa0\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "\xe2\x82",
                                  "\xe9", "\xff"}) {
        const std::string text = "ok\na" + bad + "b\nlast\n";
        write_file(dir_ / "bad.bin", text);
        for (const bool from_file : {false, true}) {
            auto run = [&](std::vector<std::string> args) {
                if (from_file) args.push_back("bad.bin");
                return quarn(args, from_file ? "" : text);
            };
            const std::string where = "bytes " + std::to_string(bad.size()) + (from_file ? " from a file" : "");
            EXPECT_EQ(run({"-c", "a.b"}).out, "0\n") << where;
            EXPECT_EQ(run({"-c", "a[^x]b"}).out, "0\n") << where;
            const Result r = run({"-n", "b$"});
            EXPECT_EQ(r.out, "2:a" + bad + "b\n") << where;
            EXPECT_EQ(r.status, 0) << where;
            EXPECT_EQ(r.err, "") << where;
            EXPECT_EQ(run({"-o", "[ab]"}).out, "a\nb\na\n") << where;
            EXPECT_EQ(run({"-n", "last"}).out, "3:last\n") << where;
            EXPECT_EQ(run({"-vc", "x"}).out, "3\n") << where;
        }
    }
    // One Latin-1 byte in a file no longer hides the rest of it.
    EXPECT_EQ(quarn({"-c", "ok", "bad.txt", "a.txt"}).out, "bad.txt:2\na.txt:0\n");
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
    for (const std::string option :
         {"--regexp", "--file", "--fixed-strings", "--ignore-case", "--word-regexp", "--line-regexp", "--invert-match",
          "--whole", "--only-matching", "--count", "--count-matches", "--files-with-matches", "--files-without-match",
          "--max-count", "--line-number", "--byte-offset", "--column", "--with-filename", "--no-filename",
          "--after-context", "--before-context", "--context", "--replace", "--color", "--json", "--quiet",
          "--no-messages", "--text", "--hidden", "--follow", "--no-ignore", "--glob", "--type", "--type-not",
          "--type-list", "--files", "--threads", "--no-mmap", "--debug", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    EXPECT_NE(quarn({"--type-list"}).out.find("\nrust: *.rs\n"), std::string::npos);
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
        {"(<:Mr\\. )Holmes", "bounds: lazy DFA"},
        {"(>:a)(>:a)(>:a)(>:a)(>:a)(>:a)(>:a)(>:a)(>:a)a", "bounds: BoundsScan"},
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

// A regular file and the same bytes read from a pipe print the same.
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

// Patterns that end with a rare literal have their lines found from the
// literal's occurrences (pattern.h); they select what a search of every
// line on its own selects, under the options that change the selection.
TEST_F(CliTest, SuffixLiteralLinesEqualLineByLine) {
    std::mt19937 rng(42);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const std::vector<std::string> pieces = {"Hol", "HOLM", "x9y", "Ab de", "holm", " ", "a", "b", "Z", "\xff"};
    std::string text;
    for (int line = 0; line < 400; ++line) {
        const std::size_t n = pick(6);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& piece = pieces[pick(pieces.size())];
            text += piece == "\\xff" ? std::string("\xff") : piece;
        }
        text += '\n';
    }
    text += "last Hol";  // no line feed at the end
    write_file(dir_ / "lit.txt", text);
    const std::vector<std::string> runs = {"[A-Z][a-z]+ ", "[a-z]*", "\\w+", "[^ ]+", "a+", "", "b?"};
    const std::vector<std::string> literals = {"Hol", "HOLM", "x9y", "Ab de"};
    for (const std::string& run : runs) {
        for (const std::string& literal : literals) {
            const std::string pattern = run + literal;
            for (const std::vector<std::string>& extra :
                 std::vector<std::vector<std::string>>{{"-n"}, {"-c"}, {"-vc"}, {"-w", "-n"}, {"-x", "-c"}, {"-i", "-n"}}) {
                std::vector<std::string> block = extra, line_by_line = extra;
                block.insert(block.end(), {pattern, "lit.txt"});
                line_by_line.insert(line_by_line.end(), {"(?:" + pattern + ")(>:)", "lit.txt"});
                const Result a = quarn(block), b = quarn(line_by_line);
                EXPECT_EQ(a.out, b.out) << pattern << " " << extra.front();
                EXPECT_EQ(a.status, b.status) << pattern << " " << extra.front();
            }
        }
    }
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

// Context, -m, -v, -c, -l and -o on random short inputs: what GNU grep
// prints, separators and trailing context after -m included, from a pipe
// and from a file alike.
TEST(CliAgainstGrep, LineOptionsPrintWhatGrepPrints) {
    if (!have_gnu_grep()) GTEST_SKIP() << "GNU grep not found";
    std::mt19937 rng(1517);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const std::vector<std::vector<std::string>> option_sets = {
        {"-n"}, {"-A1"}, {"-B2"}, {"-C1", "-n"}, {"-A2", "-B1"}, {"-m2"}, {"-m1", "-A2"}, {"-v", "-A1"},
        {"-v", "-B1", "-n"}, {"-c", "-v"}, {"-m2", "-c"}, {"-b"}, {"-o", "-b"}, {"-n", "-m3", "-C1"}, {"-w"}, {"-x"},
    };
    const std::vector<std::string> patterns = {"a", "ab", "b|c", "^a", "c$", "a.b", "^$"};
    char tmpl[] = "/tmp/quarn-grep-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    for (int round = 0; round < 120; ++round) {
        std::string text;
        const std::size_t lines = pick(12);
        for (std::size_t i = 0; i < lines; ++i) {
            const std::size_t len = pick(4);
            for (std::size_t k = 0; k < len; ++k) text += "abc "[pick(4)];
            text += '\n';
        }
        write_file(dir / "t.txt", text);
        const auto& options = option_sets[pick(option_sets.size())];
        const std::string& pattern = patterns[pick(patterns.size())];
        std::vector<std::string> ours = options, theirs = {"LC_ALL=C", "grep", "-E"};
        theirs.insert(theirs.end(), options.begin(), options.end());
        ours.insert(ours.end(), {"-e", pattern, "t.txt"});
        theirs.insert(theirs.end(), {"-e", pattern, "t.txt"});
        const Result a = run_program(QUARN_CLI_PATH, ours, "", dir);
        const Result b = run_program("/usr/bin/env", theirs, "", dir);
        std::string shown;
        for (const auto& o : options) shown += o + " ";
        EXPECT_EQ(a.out, b.out) << shown << pattern << " on\n" << text;
        EXPECT_EQ(a.status, b.status) << shown << pattern << " on\n" << text;
        ours.pop_back();
        EXPECT_EQ(run_program(QUARN_CLI_PATH, ours, text, dir).out, a.out) << shown << pattern << " from a pipe";
    }
    fs::remove_all(dir);
}

TEST(CliAgainstGrep, OnTheBenchmarkText) {
    const fs::path sherlock = fs::path(QUARN_SOURCE_DIR) / ".." / "shared" / "bench" / "haystacks" / "sherlock.txt";
    if (!fs::exists(sherlock)) GTEST_SKIP() << sherlock << " not present";
    if (!have_gnu_grep()) GTEST_SKIP() << "GNU grep not found";
    compare_with_grep(sherlock);
}


TEST_F(CliTest, GrepOptions) {
    write_file(dir_ / "pats.txt", "an\nrr\n");
    write_file(dir_ / "none.txt", "");
    const std::string letters = "a\nb\nc\nd\ne\nf\ng\n";
    check({
        {"several -e: any matches", {"-e", "nothing", "-e", "FOO"}, "FOO\nnothing\n", "FOO\nnothing\n", 0},
        {"several -e, groups numbered across", {"-o", "-r", "<\\2>", "-e", "(a)x", "-e", "(b)y"}, "by\n", "<b>\n", 0},
        {"-w: between non-word characters", {"-w", "an"}, "an apple\nbanana\n", "an apple\n", 0},
        {"-w: each word", {"-wo", "a."}, "ab ac-ad abc\n", "ab\nac\nad\n", 0},
        {"-w: a pattern that starts with a non-word character", {"-w", "-e", "-x"}, "a -x b\na-xb\n", "a -x b\n", 0},
        {"-w: a shorter match is tried", {"-wo", "ab*"}, "abbb abbbc\n", "abbb\n", 0},
        {"-x: whole lines", {"-x", "apple|date"}, kFruit, "apple\ndate\n", 0},
        {"-x: a part is not enough", {"-x", "app"}, kFruit, "", 1},
        {"-F: plain text", {"-F", "a.c"}, "abc\na.c\n", "a.c\n", 0},
        {"-F: several", {"-F", "-e", "(x", "-e", "[y\\"}, "(x\n[y\\\nz\n", "(x\n[y\\\n", 0},
        {"-F -i -w", {"-Fiw", "a+b"}, "A+B c\nxa+b\n", "A+B c\n", 0},
        {"-f: patterns from a file", {"-f", "pats.txt"}, kFruit, "banana\ncherry\n", 0},
        {"-f: an empty file matches nothing", {"-f", "none.txt"}, kFruit, "", 1},
        {"-f and -e together", {"-f", "pats.txt", "-e", "^d"}, kFruit, "banana\ncherry\ndate\n", 0},
        {"-l: files with a selected line", {"-l", "beta", "a.txt", "b.txt", "empty.txt"}, "", "a.txt\nb.txt\n", 0},
        {"-L: files without", {"-L", "beta", "a.txt", "b.txt", "empty.txt"}, "", "empty.txt\n", 0},
        {"-m: at most N lines", {"-m1", "a"}, kFruit, "apple\n", 0},
        {"-m with -c", {"-m", "2", "-c", "a"}, kFruit, "2\n", 0},
        {"-m 0 reads nothing", {"-m", "0", "a"}, kFruit, "", 1},
        {"-m with trailing context", {"-m1", "-A1", "a"}, kFruit, "apple\nbanana\n", 0},
        {"-C: groups and separators", {"-n", "-C1", "[bf]"}, letters, "1-a\n2:b\n3-c\n--\n5-e\n6:f\n7-g\n", 0},
        {"-A: context joins adjacent matches", {"-A1", "b|c"}, letters, "b\nc\nd\n", 0},
        {"-B: lines before", {"-B2", "d"}, letters, "b\nc\nd\n", 0},
        {"-B at the start", {"-nB3", "b"}, letters, "1-a\n2:b\n", 0},
        {"context of inverted lines", {"-v", "-A1", "[a-f]"}, letters, "g\n", 0},
        {"context with file names", {"-H", "-A1", "f"}, letters, "(standard input):f\n(standard input)-g\n", 0},
        {"-b: byte offset of the line", {"-b", "beta"}, "alpha\nbeta\n", "6:beta\n", 0},
        {"-b -o: of each match", {"-bo", "t"}, "xt\nt\n", "1:t\n3:t\n", 0},
        {"--column: of the first match", {"--column", "a"}, "xya\nbab\n", "1:3:xya\n2:2:bab\n", 0},
        {"--count-matches", {"--count-matches", "an"}, kFruit, "2\n", 0},
        {"-i folds classes", {"-i", "error [a-z]+"}, "ERROR Disk\nerror disk\nerror 1\n", "ERROR Disk\nerror disk\n", 0},
        {"-i folds negated classes", {"-i", "^[^a]$"}, "A\na\nb\n", "b\n", 0},
        {"(?i:) in the pattern folds literals only", {"(?i:)error [a-z]+"}, "ERROR Disk\nERROR disk\n", "ERROR disk\n", 0},
        {"-s: no messages", {"-s", "alpha", "missing.txt", "a.txt"}, "", "a.txt:alpha\n", 2},
        {"--no-mmap is accepted", {"--no-mmap", "an"}, kFruit, "banana\n", 0},
    });
}

TEST_F(CliTest, BinaryFiles) {
    const std::string binary("text line\0x\nmore text\n", 22);
    write_file(dir_ / "bin.dat", binary);
    check({
        {"a named binary file is reported", {"text", "bin.dat"}, "",
         "binary file matches (found \"\\0\" byte around offset 9)\n", 0},
        {"with its name", {"-H", "more", "bin.dat"}, "",
         "bin.dat: binary file matches (found \"\\0\" byte around offset 9)\n", 0},
        {"standard input too", {"more"}, binary, "binary file matches (found \"\\0\" byte around offset 9)\n", 0},
        {"-a searches it as text", {"-a", "more"}, binary, "more text\n", 0},
        {"as one text too", {"-z", "more", "bin.dat"}, "", "binary file matches (found \"\\0\" byte around offset 9)\n", 0},
        {"-c counts its lines", {"-c", "text", "bin.dat"}, "", "2\n", 0},
        {"-l names it", {"-l", "more", "bin.dat"}, "", "bin.dat\n", 0},
        {"no match, nothing", {"zzz", "bin.dat"}, "", "", 1},
    });
}

// The first block's lines come out before the next block is read, and
// context crosses the blocks of a stream and of a file alike.
TEST_F(CliTest, ContextAcrossBlocks) {
    std::string text;
    const int lines = 120000;
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + "\n";
    write_file(dir_ / "lines.txt", text);
    for (const int k : {1, 23000, 23830, 23831, 23832, 47700, 100000, lines - 1}) {
        std::string expected;
        for (int i = std::max(0, k - 2); i <= std::min(lines - 1, k + 2); ++i) {
            expected += std::to_string(i + 1) + (i == k ? ":" : "-") + "line " + std::to_string(i) + "\n";
        }
        const std::vector<std::string> args = {"-n", "-C2", "^line " + std::to_string(k) + "$"};
        EXPECT_EQ(quarn(args, text).out, expected) << k;
        std::vector<std::string> with_file = args;
        with_file.push_back("lines.txt");
        EXPECT_EQ(quarn(with_file).out, expected) << k;
    }
    // Two groups in different blocks keep their separator.
    const Result r = quarn({"-c", "-B1", "^line (5|100000)$", "lines.txt"});
    EXPECT_EQ(r.out, "2\n");
    EXPECT_EQ(quarn({"-B1", "^line (5|100000)$", "lines.txt"}).out, "line 4\nline 5\n--\nline 99999\nline 100000\n");
}

TEST_F(CliTest, Json) {
    const Result r = quarn({"--json", "-A1", "an"}, "apple\nbanana\ncherry\n");
    ASSERT_EQ(r.status, 0) << r;
    std::vector<nlohmann::json> messages;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) messages.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(messages.size(), 5u) << r.out;
    EXPECT_EQ(messages[0], nlohmann::json::parse(R"({"type":"begin","data":{"path":{"text":"<stdin>"}}})"));
    EXPECT_EQ(messages[1], nlohmann::json::parse(R"({"type":"match","data":{"path":{"text":"<stdin>"},
        "lines":{"text":"banana\n"},"line_number":2,"absolute_offset":6,
        "submatches":[{"match":{"text":"an"},"start":1,"end":3},{"match":{"text":"an"},"start":3,"end":5}]}})"));
    EXPECT_EQ(messages[2]["type"], "context");
    EXPECT_EQ(messages[2]["data"]["lines"]["text"], "cherry\n");
    EXPECT_EQ(messages[2]["data"]["line_number"], 3);
    EXPECT_EQ(messages[3]["type"], "end");
    EXPECT_EQ(messages[3]["data"]["stats"]["matched_lines"], 1);
    EXPECT_EQ(messages[3]["data"]["stats"]["matches"], 2);
    EXPECT_EQ(messages[4]["type"], "summary");
    EXPECT_EQ(messages[4]["data"]["stats"]["searches_with_match"], 1);
    // Lines that are not UTF-8 travel as base64.
    const Result bytes = quarn({"--json", "b"}, "a\xff" "b\n");
    EXPECT_NE(bytes.out.find(R"("lines":{"bytes":"Yf9iCg=="})"), std::string::npos) << bytes.out;
}

// Runs the tool on a terminal (a pseudo-terminal as standard input and
// output), with extra environment entries ("NAME=VALUE"; "NAME" unsets it).
Result run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const fs::path& cwd) {
    const std::string program = QUARN_CLI_PATH;
    std::vector<char*> argv = make_argv(program, args);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::setenv("TERM", "xterm", 1);
        ::unsetenv("NO_COLOR");
        for (const std::string& e : env) {
            const auto eq = e.find('=');
            if (eq == std::string::npos) {
                ::unsetenv(e.c_str());
            } else {
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
        }
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    Result result;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            result.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has gone
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The terminal turns each line feed into CR LF.
    std::erase(result.out, '\r');
    return result;
}

TEST_F(CliTest, ColorOnATerminal) {
    const std::string red = "\x1b[1;31m", off = "\x1b[0m";
    const std::string colored = "\x1b[35ma.txt" + off + "\x1b[36m:" + off + "b" + red + "et" + off + "a\n";
    EXPECT_EQ(run_on_terminal({"-H", "et", "a.txt"}, {}, dir_).out, colored);
    EXPECT_EQ(run_on_terminal({"-H", "et", "a.txt"}, {"NO_COLOR=1"}, dir_).out, "a.txt:beta\n");
    EXPECT_EQ(run_on_terminal({"-H", "et", "a.txt"}, {"TERM=dumb"}, dir_).out, "a.txt:beta\n");
    EXPECT_EQ(run_on_terminal({"-H", "--color=always", "et", "a.txt"}, {"NO_COLOR=1"}, dir_).out, colored);
    EXPECT_EQ(run_on_terminal({"--color=never", "et", "a.txt"}, {}, dir_).out, "beta\n");
    // With no FILE, a terminal on standard input means the current directory.
    EXPECT_EQ(run_on_terminal({"--color=never", "^beta"}, {}, dir_).out, "a.txt:beta\nb.txt:beta\n");
}

// Starts the tool with a standard input that stays open (the data, then
// nothing, never an end) and waits for it to exit, at most a minute; with
// close_output its standard output is a pipe already closed, and SIGPIPE is
// ignored, so that writes fail with EPIPE. The status is -1 when it did
// not exit.
int run_on_endless_input(const std::vector<std::string>& args, const std::string& data, bool close_output,
                         const fs::path& cwd) {
    ::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return -2;
    const std::string program = QUARN_CLI_PATH;
    std::vector<char*> argv = make_argv(program, args);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (close_output) ::close(out_pipe[0]);
    std::thread writer([fd = in_pipe[1], &data] {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    });
    std::thread drain([fd = out_pipe[0], close_output] {
        if (close_output) return;
        char buffer[1 << 16];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    int status = -1;
    for (int waited = 0; waited < 6000; ++waited) {
        int s = 0;
        if (::waitpid(pid, &s, WNOHANG) == pid) {
            status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(in_pipe[1]);  // ends a writer still blocked
    writer.join();
    drain.join();
    if (!close_output) ::close(out_pipe[0]);
    return status;
}

TEST_F(CliTest, StopsWithoutReadingTheRest) {
    EXPECT_EQ(run_on_endless_input({"-q", "x"}, "a\nx\n", false, dir_), 0);
    EXPECT_EQ(run_on_endless_input({"-l", "x"}, "a\nx\n", false, dir_), 0);
    EXPECT_EQ(run_on_endless_input({"-m1", "x"}, "a\nx\n", false, dir_), 0);
    // A closed output stops the search even when SIGPIPE is ignored.
    std::string many;
    for (int i = 0; i < 100000; ++i) many += "x\n";
    const int status = run_on_endless_input({"x"}, many, true, dir_);
    EXPECT_NE(status, -1) << "still searching after the output closed";
}

// A closed output ends a search by several workers at once, with no
// message, also while a worker waits on an input that never ends (a FIFO
// whose writer stays, named after a file with enough matching lines to
// fill the output's buffer): with SIGPIPE ignored the tool exits 0 as the
// write fails; with SIGPIPE as it comes, `| head -1` prints the first line
// and SIGPIPE ends the tool (else timeout(1) would, with status 124).
TEST_F(CliTest, ClosedOutputStopsEveryWorker) {
    std::string many;
    for (int i = 0; i < 200000; ++i) many += "x " + std::to_string(i) + "\n";
    write_file(dir_ / "many.txt", many);
    fs::create_directories(dir_ / "tree");
    for (int i = 0; i < 50; ++i) write_file(dir_ / "tree" / ("f" + std::to_string(i)), many.substr(0, 20000));
    ASSERT_EQ(::mkfifo((dir_ / "endless").c_str(), 0600), 0);
    const int writer = ::open((dir_ / "endless").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    write_file(dir_ / "one.txt", "x one\n");
    // The workers start after the first input: while one searches many.txt,
    // another waits on the FIFO.
    for (const std::string first : {"one.txt", "tree"}) {
        const std::vector<std::string> args = {"-j", "4", "x", first, "many.txt", "endless"};
        EXPECT_EQ(run_on_endless_input(args, "", true, dir_), 0) << first;
        std::string line = "timeout 60 " + std::string(QUARN_CLI_PATH);
        for (const std::string& a : args) line += " " + a;
        const Result piped = run_program("/bin/bash", {"-c", line + " | head -1; exit ${PIPESTATUS[0]}"}, "", dir_);
        EXPECT_EQ(piped.status, 128 + SIGPIPE) << piped;
        EXPECT_EQ(piped.err, "") << piped;
        EXPECT_EQ(piped.out, first == "tree" ? "tree/f0:x 0\n" : "one.txt:x one\n") << piped;
    }
    ::close(writer);
}

// Reading, not mapping: a file that shrinks while it is searched ends
// early, and never kills the tool with SIGBUS.
TEST_F(CliTest, FileTruncatedWhileSearched) {
    const std::string big(std::size_t{32} << 20, 'x');
    for (int round = 0; round < 3; ++round) {
        write_file(dir_ / "shrinking.txt", big + "\n");
        std::thread truncate([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * round));
            fs::resize_file(dir_ / "shrinking.txt", 0);
        });
        const Result r = quarn({"-c", "y", "shrinking.txt"});
        truncate.join();
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r;
    }
}

// A generated tree with ignore files, hidden files, a binary file, links
// and a Latin-1 file.
void make_tree(const fs::path& root) {
    fs::create_directories(root / ".git");
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / "build");
    fs::create_directories(root / ".hdir");
    fs::create_directories(root / "other");
    write_file(root / ".gitignore", "*.log\n!keep.log\nbuild/\n/rootonly.txt\nsub/**/deep.txt\n# comment\n\\#hash.txt\n");
    write_file(root / ".ignore", "by-ignore.txt\n");
    write_file(root / "sub" / ".gitignore", "local.txt\n!override.log\n");
    const std::string body = "needle one\nno match\nNeedle two\nneedles three\n";
    for (const char* name : {"a.txt", "b.log", "keep.log", "rootonly.txt", "by-ignore.txt", "#hash.txt", ".hidden.txt",
                             "sub/rootonly.txt", "sub/deep.txt", "sub/deeper/deep.txt", "sub/local.txt",
                             "sub/override.log", "sub/code.c", "build/out.txt", ".hdir/h.txt", "other/file.py"}) {
        write_file(root / name, body);
    }
    write_file(root / "latin1.txt", "caf\xe9 needle\nna\xefve\n");
    write_file(root / "bin.dat", std::string("needle\0binary\n", 14));
    fs::create_symlink("a.txt", root / "link.txt");
    fs::create_symlink("other", root / "linkdir");
}

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool have_rg() { return run_program("/bin/sh", {"-c", "rg --version"}, "", fs::current_path()).status == 0; }

// Directory search selects the lines that ripgrep selects, under each
// option that changes which files are searched.
TEST_F(CliTest, DirectorySearchAgreesWithRipgrep) {
    if (!have_rg()) GTEST_SKIP() << "rg not found";
    make_tree(dir_ / "tree");
    fs::create_directories(dir_ / "home" / ".config" / "git");
    write_file(dir_ / "home" / ".config" / "git" / "ignore", "*.py\n");
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"--hidden"}, {"--follow"}, {"--no-ignore"}, {"-g", "*.txt"}, {"-g", "!sub"}, {"-g", "tree/sub/*"}, {"-g", "sub/*"}, {"-g", "*.log", "-g", "!keep*"},
        {"-t", "c"}, {"-T", "txt"}, {"-i"}, {"-w"}, {"--hidden", "--no-ignore", "--follow", "-g", "!.git"},
    };
    for (const std::string& pattern : {std::string("needle"), std::string("caf."), std::string("e[a-z]+ t")}) {
        for (const auto& options : option_sets) {
            std::vector<std::string> ours = {"/usr/bin/env", "-u", "XDG_CONFIG_HOME", "HOME=" + (dir_ / "home").string(),
                                             QUARN_CLI_PATH, "-n", "-j", "3"};
            std::vector<std::string> theirs = {"/usr/bin/env", "-u", "XDG_CONFIG_HOME", "HOME=" + (dir_ / "home").string(),
                                               "rg", "-n", "--no-heading", "--with-filename", "--color=never", "--no-config"};
            for (auto* list : {&ours, &theirs}) {
                list->insert(list->end(), options.begin(), options.end());
                list->push_back(pattern);
                list->push_back("tree");
            }
            const Result a = run_program("/usr/bin/env", {ours.begin() + 1, ours.end()}, "", dir_);
            const Result b = run_program("/usr/bin/env", {theirs.begin() + 1, theirs.end()}, "", dir_);
            std::string shown;
            for (const auto& o : options) shown += o + " ";
            EXPECT_EQ(sorted_lines(a.out), sorted_lines(b.out)) << shown << pattern << "\n" << a << b;
            EXPECT_EQ(a.status, b.status) << shown << pattern;
        }
    }
}

// The same lines, in the same order, from one worker and from several.
TEST_F(CliTest, ParallelOutputIsInOrder) {
    for (int d = 0; d < 6; ++d) {
        fs::create_directories(dir_ / "many" / std::to_string(d));
        for (int f = 0; f < 40; ++f) {
            std::string text;
            for (int line = 0; line < 50 + f; ++line) text += "row " + std::to_string(line) + " of " + std::to_string(f) + "\n";
            write_file(dir_ / "many" / std::to_string(d) / ("f" + std::to_string(f) + ".txt"), text);
        }
    }
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"-n"}, {"-c"}, {"-C1"}, {"-l"}}) {
        std::vector<std::string> one = extra, several = extra;
        for (auto* list : {&one, &several}) list->insert(list->end(), {"row [13]7 ", "many", "a.txt"});
        one.insert(one.begin(), {"-j", "1"});
        several.insert(several.begin(), {"-j", "4"});
        const Result a = quarn(one), b = quarn(several);
        EXPECT_TRUE(a.out == b.out) << extra.front() << "\n" << a.out.substr(0, 2000) << "\n" << b.out.substr(0, 2000);
        EXPECT_EQ(a.status, 0) << a;
        EXPECT_FALSE(a.out.empty());
    }
}

// Directories listed by several workers at once print what one worker
// walking alone prints, in its order: lines, counts, names, and on standard
// error the notes and errors, over a random tree of nested directories with
// ignore files at several depths, hidden files, links back up (for
// --follow) and several operands.
TEST_F(CliTest, ParallelWalkIsInOrder) {
    std::mt19937 rng(15);
    std::function<void(const fs::path&, int)> grow = [&](const fs::path& at, int depth) {
        fs::create_directories(at);
        const auto files = rng() % 6;
        for (unsigned f = 0; f < files; ++f) {
            const std::string name = "f" + std::to_string(f) + (f % 3 == 2 ? ".log" : ".txt");
            write_file(at / name, "needle in " + at.filename().string() + "\nhay\nneedle " + name + "\n");
        }
        if (rng() % 4 == 0) write_file(at / ".ignore", rng() % 2 == 0 ? "*.log\n" : "d1/\n!f2.log\n");
        if (rng() % 5 == 0) write_file(at / ".hidden.txt", "needle hidden\n");
        if (depth < 4 && rng() % 6 == 0) fs::create_directory_symlink("..", at / "up");
        if (depth == 0) return;
        const auto dirs = 1 + rng() % 3;
        for (unsigned d = 0; d < dirs; ++d) grow(at / ("d" + std::to_string(d)), depth - 1);
    };
    grow(dir_ / "deep", 5);
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {"-n"}, {"-c"}, {"-l"}, {"--files"}, {"--debug", "-c"}, {"--follow", "--debug", "-n"},
             {"--hidden", "-C1"}, {"-g", "!d0", "--no-ignore"}}) {
        std::vector<std::string> one = {"-j", "1"}, several = {"-j", "8"};
        for (auto* list : {&one, &several}) {
            list->insert(list->end(), extra.begin(), extra.end());
            if (extra.front() != "--files") list->push_back("needle");
            list->insert(list->end(), {"deep", "a.txt", "missing", "deep/d0"});
        }
        const Result a = quarn(one), b = quarn(several);
        std::string shown;
        for (const auto& o : extra) shown += o + " ";
        EXPECT_TRUE(a.out == b.out) << shown << "\n" << a.out.substr(0, 2000) << "\n" << b.out.substr(0, 2000);
        EXPECT_EQ(a.err, b.err) << shown;
        EXPECT_EQ(a.status, b.status) << shown;
        EXPECT_GT(std::count(a.out.begin(), a.out.end(), '\n'), 20) << shown << a;
    }
}

// A file large enough to be split between workers prints what one worker
// prints: lines cut nowhere, numbered and counted across the pieces.
TEST_F(CliTest, SplitFileAgreesWithOneWorker) {
    std::string text;
    std::mt19937 rng(99);
    for (int i = 0; text.size() < (std::size_t{34} << 20); ++i) {
        text += "row " + std::to_string(i) + (i % 7 == 0 ? " seven" : "") + std::string(rng() % 40, 'x') + "\n";
    }
    text += "last row seven";  // no final line feed
    write_file(dir_ / "large.txt", text);
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {"-n", "seven$|row 1234567 "}, {"-c", "seven"}, {"-bo", "row 99[0-9]{4} "}, {"-vc", "x"},
             {"-l", "last"}, {"-c", "-i", "SEVEN"}, {"-q", "last row"}}) {
        std::vector<std::string> one = {"-j", "1"}, several = {"-j", "4"};
        for (auto* list : {&one, &several}) {
            list->insert(list->end(), extra.begin(), extra.end());
            list->push_back("large.txt");
        }
        const Result a = quarn(one), b = quarn(several);
        EXPECT_TRUE(a.out == b.out) << extra.front() << " " << extra.back() << ": " << a.out.size() << " against "
                                    << b.out.size() << " bytes";
        EXPECT_EQ(a.status, b.status) << extra.front();
        EXPECT_EQ(a.status, 0) << extra.front();
    }
}

// The ignore rules leave out exactly what git leaves out.
TEST_F(CliTest, IgnoreRulesAgreeWithGit) {
    if (run_program("/bin/sh", {"-c", "git --version"}, "", dir_).status != 0) GTEST_SKIP() << "git not found";
    const fs::path repo = dir_ / "repo";
    fs::create_directories(repo);
    ASSERT_EQ(run_program("/bin/sh", {"-c", "git init -q ."}, "", repo).status, 0);
    write_file(repo / ".gitignore",
               "*.o\n!keep.o\n/top.txt\ndoc/*.md\n!doc/README.md\n**/gen/\nlogs/**\n!logs/\nx?z.txt\n[ab]*.c\n"
               "deep/**/leaf\ntrail\\ \nspace.txt   \nnested/sub/\n*~\n");
    write_file(repo / "src" / ".gitignore", "local*\n!local-keep\n/anchored.c\n");
    const std::vector<std::string> files = {
        "a.o", "keep.o", "src/b.o", "top.txt", "src/top.txt", "doc/x.md", "doc/README.md", "doc/sub/y.md",
        "gen/g.txt", "src/gen/g.txt", "logs/today.txt", "logs/old/y.txt", "xyz.txt", "xz.txt", "x/z.txt",
        "apple.c", "banana.c", "cherry.c", "deep/leaf", "deep/a/b/leaf", "deep/leaf2", "trail ", "space.txt",
        "nested/sub/f.txt", "sub/f.txt", "file.txt~", "src/local.c", "src/local-keep", "src/anchored.c",
        "src/deeper/anchored.c", "plain.txt",
    };
    for (const std::string& f : files) {
        fs::create_directories((repo / f).parent_path());
        write_file(repo / f, "x\n");
    }
    const Result git = run_program("/bin/sh", {"-c", "git ls-files --others --exclude-standard"}, "", repo);
    ASSERT_EQ(git.status, 0) << git;
    const Result ours = quarn({"--files", "--hidden", "-g", "!.git", "repo"});
    std::string expected;
    for (const std::string& line : sorted_lines(git.out)) expected += "repo/" + line + "\n";
    std::string got;
    for (const std::string& line : sorted_lines(ours.out)) got += line + "\n";
    // git lists .gitignore files as untracked like any other.
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace quarn
