/*
 * The C interface as a C program sees it: built by the C compiler against
 * include/quarn.h and linked against libquarn.so, like any user's program.
 * It covers every failure the functions report and their exact texts, the
 * error slot (written on failure only), null handles, UTF-8 checks, match
 * positions and texts on ASCII and non-ASCII text, empty matches, a match
 * that outlives its regex and the caller's buffer, the two names of the
 * string-freeing function, the version, searches from several threads on
 * one compiled pattern, matches of every length up to past those whose
 * handles are recycled, and handles freed on another thread than the one
 * that made them. It frees everything it receives, so that a run under
 * valgrind (scripts/c-memcheck.sh) reports no leak.
 *
 * Prints one line per failed check and exits non-zero if there was any.
 */
#include "quarn.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"

/* Compiling: every refusal, with and without an error slot. */
static void test_compile_errors(void) {
    static const struct {
        const char *what;
        const char *pattern;
        const char *error;
    } cases[] = {
        {"null pattern", NULL, "pattern is null"},
        {"byte 0xFF", "a\xff", "pattern is not valid UTF-8"},
        {"lone continuation byte", "\x80", "pattern is not valid UTF-8"},
        {"overlong NUL", "a\xc0\x80", "pattern is not valid UTF-8"},
        {"surrogate", "\xed\xa0\x80", "pattern is not valid UTF-8"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "pattern is not valid UTF-8"},
        {"truncated sequence", "x\xe2\x82", "pattern is not valid UTF-8"},
        {"unclosed group", "(a", "parse error: expected RightParen, found EOF"},
        {"stray right parenthesis", "a)", "parse error: expected EOF, found `)`"},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        char *error = NULL;
        RegexHandle *regex = quarn_compile(cases[i].pattern, &error);
        check(regex == NULL, cases[i].what);
        check_string(cases[i].what, error, cases[i].error);
        quarn_free_error(error);
        regex = quarn_compile(cases[i].pattern, NULL);
        check(regex == NULL, cases[i].what);
    }
}

/* Searching: the refusals of quarn_find, and quarn_is_match's silent 0. */
static void test_find_errors(void) {
    static const struct {
        const char *what;
        int with_regex;
        const char *input;
        const char *error;
    } cases[] = {
        {"null regex", 0, "abc", "invalid handle or input"},
        {"null input", 1, NULL, "invalid handle or input"},
        {"null regex and input", 0, NULL, "invalid handle or input"},
        {"byte 0xFF in input", 1, "ab\xff", "input is not valid UTF-8"},
        {"surrogate in input", 1, "\xed\xb0\x80", "input is not valid UTF-8"},
        {"truncated sequence in input", 1, "a\xc3", "input is not valid UTF-8"},
    };
    RegexHandle *regex = quarn_compile("a*", NULL);
    size_t i;
    check(regex != NULL, "compile a*");
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const RegexHandle *r = cases[i].with_regex ? regex : NULL;
        char *error = NULL;
        MatchHandle *match = quarn_find(r, cases[i].input, &error);
        check(match == NULL, cases[i].what);
        check_string(cases[i].what, error, cases[i].error);
        quarn_free_error(error);
        check(quarn_find(r, cases[i].input, NULL) == NULL, cases[i].what);
        check_long(cases[i].what, quarn_is_match(r, cases[i].input), 0);
    }
    quarn_free_regex(regex);
}

/* The slot is written on failure only: success and "no match" leave it as
   the caller set it, whatever that was. */
static void test_error_slot_untouched(void) {
    char marker[] = "caller's own";
    char *error = marker;
    RegexHandle *regex = quarn_compile("x", &error);
    MatchHandle *match;
    check(regex != NULL && error == marker, "compile success leaves the slot alone");
    match = quarn_find(regex, "abc", &error);
    check(match == NULL && error == marker, "no match leaves the slot alone");
    match = quarn_find(regex, "axc", &error);
    check(match != NULL && error == marker, "a match leaves the slot alone");
    quarn_free_match(match);

    error = NULL;
    check(quarn_find(regex, "", &error) == NULL && error == NULL,
          "no match in the empty text leaves a null slot null");
    quarn_free_regex(regex);
}

/* Positions are byte offsets on character boundaries; the text is the bytes
   between them. */
static void test_matches(void) {
    static const struct {
        const char *pattern;
        const char *input;
        int start, end;
        const char *text;
    } cases[] = {
        {"b|ab", "xab", 1, 3, "ab"},
        {"a+", "baaab", 1, 4, "aaa"},
        {"$", "abc", 3, 3, ""},
        {"", "", 0, 0, ""},
        {"", "abc", 0, 0, ""},
        {"a*", "bbb", 0, 0, ""},
        {"x*$", "日本", 6, 6, ""},
        {"本", "日本語", 3, 6, "本"},
        {".", "é", 0, 2, "é"},
        {".+", "añb", 0, 4, "añb"},
        {"[^a]", "añ", 1, 3, "ñ"},
        {"\\w+", "éab", 2, 4, "ab"},
        {"é+", "café éé", 3, 5, "é"},
        {"é+", "caf éé", 4, 8, "éé"},
        {"\\d+-\\d+", "café 12-34", 6, 11, "12-34"},
        {"😀b", "a😀b", 1, 6, "😀b"},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        char what[128];
        char *error = NULL;
        RegexHandle *regex = quarn_compile(cases[i].pattern, &error);
        MatchHandle *match;
        char *text;
        snprintf(what, sizeof what, "'%s' on '%s'", cases[i].pattern, cases[i].input);
        check(regex != NULL, what);
        if (regex == NULL) {
            printf("  error: %s\n", error ? error : "(none)");
            quarn_free_error(error);
            continue;
        }
        match = quarn_find(regex, cases[i].input, &error);
        check(match != NULL && error == NULL, what);
        check_long(what, quarn_match_start(match), cases[i].start);
        check_long(what, quarn_match_end(match), cases[i].end);
        text = quarn_match_text(match);
        check_string(what, text, cases[i].text);
        quarn_free_string(text);
        check_long(what, quarn_is_match(regex, cases[i].input), 1);
        quarn_free_match(match);
        quarn_free_regex(regex);
    }
}

static void test_is_match(void) {
    static const struct {
        const char *pattern;
        const char *input;
        int matches;
    } cases[] = {
        {"x", "", 0},
        {"", "", 1},
        {"x", "abc", 0},
        {"b|ab", "xab", 1},
        {"日", "本日", 1},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        RegexHandle *regex = quarn_compile(cases[i].pattern, NULL);
        check(regex != NULL, cases[i].pattern);
        check_long(cases[i].pattern, quarn_is_match(regex, cases[i].input), cases[i].matches);
        quarn_free_regex(regex);
    }
}

/* A match keeps its own copy of the text: it stays readable after the
   caller's buffer is overwritten and freed and the regex is freed. */
static void test_match_outlives_regex_and_input(void) {
    static const char original[] = "hello wörld";
    char *input = malloc(sizeof original);
    RegexHandle *regex = quarn_compile("w.rld", NULL);
    MatchHandle *match;
    char *text;
    check(input != NULL && regex != NULL, "setup");
    if (input == NULL || regex == NULL) {
        free(input);
        quarn_free_regex(regex);
        return;
    }
    memcpy(input, original, sizeof original);
    match = quarn_find(regex, input, NULL);
    memset(input, 'z', sizeof original - 1);
    free(input);
    quarn_free_regex(regex);

    check_long("start after free", quarn_match_start(match), 6);
    check_long("end after free", quarn_match_end(match), 12);
    text = quarn_match_text(match);
    check_string("text after free", text, "wörld");
    quarn_free_string(text);
    /* Each call hands out a new string. */
    text = quarn_match_text(match);
    check_string("text read twice", text, "wörld");
    quarn_free_string(text);
    quarn_free_match(match);
}

static void test_null_handles(void) {
    check_long("start of null", quarn_match_start(NULL), -1);
    check_long("end of null", quarn_match_end(NULL), -1);
    check(quarn_match_text(NULL) == NULL, "text of null");
    quarn_free_regex(NULL);
    quarn_free_match(NULL);
    quarn_free_string(NULL);
    quarn_free_error(NULL);
}

/* quarn_free_error is quarn_free_string under a second name: one address,
   and either frees what the other would. The pointers go through volatile
   objects so that the compiler cannot decide the comparison itself. */
static void test_free_names(void) {
    void (*volatile free_error)(char *) = quarn_free_error;
    void (*volatile free_string)(char *) = quarn_free_string;
    char *error = NULL;
    RegexHandle *regex;
    MatchHandle *match;
    check(free_error == free_string, "quarn_free_error and quarn_free_string are one function");

    check(quarn_compile("(", &error) == NULL && error != NULL, "an error to free");
    quarn_free_string(error);
    regex = quarn_compile("a", NULL);
    match = quarn_find(regex, "a", NULL);
    quarn_free_error(quarn_match_text(match));
    quarn_free_match(match);
    quarn_free_regex(regex);
}

static void test_version(void) {
    const char *first = quarn_version();
    check_string("version", first, "0.1.0");
    check(quarn_version() == first, "version is one static string");
}

/* One compiled pattern searched from several threads at once, each thread
   also walking every match with a walk of its own. */
enum { kThreads = 4, kRounds = 200 };

static void *search_many(void *arg) {
    static const char input[] = "x-12 é-345 y";
    const RegexHandle *regex = arg;
    long wrong = 0;
    int round;
    for (round = 0; round < kRounds; round++) {
        MatchHandle *match = quarn_find(regex, input, NULL);
        char *text = quarn_match_text(match);
        MatchesHandle *walk = quarn_find_all(regex, input, sizeof input - 1, 1, NULL);
        quarn_span span = {-1, -1};
        if (quarn_match_start(match) != 2 || text == NULL || strcmp(text, "12") != 0) wrong++;
        if (quarn_is_match(regex, "none here") != 0) wrong++;
        if (quarn_matches_next(walk, &span, 1, NULL) != 1 || span.start != 2) wrong++;
        if (quarn_matches_next(walk, &span, 1, NULL) != 1 || span.start != 8 || span.end != 11) wrong++;
        if (quarn_matches_next(walk, &span, 1, NULL) != 0) wrong++;
        quarn_free_matches(walk);
        quarn_free_string(text);
        quarn_free_match(match);
    }
    return (void *)wrong;
}

static void test_threads(void) {
    pthread_t threads[kThreads];
    RegexHandle *regex = quarn_compile("\\d+", NULL);
    int started = 0;
    int i;
    check(regex != NULL, "compile \\d+");
    for (i = 0; i < kThreads; i++) {
        if (pthread_create(&threads[i], NULL, search_many, regex) == 0) started++;
    }
    check_long("threads started", started, kThreads);
    for (i = 0; i < started; i++) {
        void *wrong = NULL;
        pthread_join(threads[i], &wrong);
        check_long("wrong answers in a thread", (int)(long)wrong, 0);
    }
    quarn_free_regex(regex);
}

/* A match of every length from 0 to 100, found and freed in turn, longest
   and shortest alternating: handle blocks freed are handed out again, and
   each match still reads back exactly its own bytes. */
static void test_match_lengths(void) {
    char text[128];
    RegexHandle *regex = quarn_compile("b*", NULL);
    int round;
    check(regex != NULL, "compile b*");
    for (round = 0; round <= 100; round++) {
        const int length = round % 2 == 0 ? round : 100 - round;
        MatchHandle *match;
        char *matched;
        char what[64];
        text[0] = 'a';
        memset(text + 1, 'b', (size_t)length);
        text[length + 1] = '\0';
        snprintf(what, sizeof what, "a match of %d bytes", length);
        /* The leftmost match is the empty one at 0; the next starts at 1. */
        match = quarn_find(regex, text + 1, NULL);
        check(match != NULL, what);
        check_long(what, quarn_match_end(match), length);
        matched = quarn_match_text(match);
        check(matched != NULL && strlen(matched) == (size_t)length && strspn(matched, "b") == (size_t)length,
              what);
        quarn_free_string(matched);
        quarn_free_match(match);
    }
    quarn_free_regex(regex);
}

/* Handles made on one thread and read and freed on another: each thread
   keeps the blocks it frees for its own later matches, and gives them back
   when it ends (a run under valgrind reports any left behind). */
enum { kHandedOver = 40 };

struct handover {
    const RegexHandle *regex;
    MatchHandle *given[kHandedOver]; /* made by the other thread, freed here */
    MatchHandle *made[kHandedOver];  /* made here, freed by the other thread */
    long wrong;
};

/* The text whose leftmost match of [a-z]+ has 1 + i % 60 letters after
   i % 7 spaces. */
static void handover_text(int i, char *text) {
    const int spaces = i % 7, letters = 1 + i % 60;
    memset(text, ' ', (size_t)spaces);
    memset(text + spaces, 'a' + i % 26, (size_t)letters);
    text[spaces + letters] = '\0';
}

static int handover_match_is_right(const MatchHandle *match, int i) {
    char text[80];
    char *matched;
    int right;
    handover_text(i, text);
    matched = quarn_match_text(match);
    right = match != NULL && quarn_match_start(match) == i % 7 && quarn_match_end(match) == i % 7 + 1 + i % 60 &&
            matched != NULL && strcmp(matched, text + i % 7) == 0;
    quarn_free_string(matched);
    return right;
}

static void make_handles(const RegexHandle *regex, MatchHandle **out) {
    int i;
    for (i = 0; i < kHandedOver; i++) {
        char text[80];
        handover_text(i, text);
        out[i] = quarn_find(regex, text, NULL);
    }
}

static void *take_over(void *arg) {
    struct handover *h = arg;
    int i;
    for (i = 0; i < kHandedOver; i++) {
        if (!handover_match_is_right(h->given[i], i)) h->wrong++;
        quarn_free_match(h->given[i]);
    }
    make_handles(h->regex, h->made);
    return NULL;
}

static void test_handles_across_threads(void) {
    RegexHandle *regex = quarn_compile("[a-z]+", NULL);
    struct handover h[kThreads];
    pthread_t threads[kThreads];
    int started[kThreads];
    int t, i;
    check(regex != NULL, "compile [a-z]+");
    for (t = 0; t < kThreads; t++) {
        h[t].regex = regex;
        h[t].wrong = 0;
        make_handles(regex, h[t].given);
    }
    for (t = 0; t < kThreads; t++) started[t] = pthread_create(&threads[t], NULL, take_over, &h[t]) == 0;
    for (t = 0; t < kThreads; t++) {
        if (!started[t]) {
            check(0, "a thread to hand handles to started");
            for (i = 0; i < kHandedOver; i++) quarn_free_match(h[t].given[i]);
            continue;
        }
        pthread_join(threads[t], NULL);
        check_long("wrong handles read on another thread", h[t].wrong, 0);
        /* The thread has ended; what it made is read and freed here. */
        for (i = 0; i < kHandedOver; i++) {
            check(handover_match_is_right(h[t].made[i], i), "a handle made on a thread that has ended");
            quarn_free_match(h[t].made[i]);
        }
    }
    quarn_free_regex(regex);
}

int main(void) {
    test_compile_errors();
    test_find_errors();
    test_error_slot_untouched();
    test_matches();
    test_is_match();
    test_match_outlives_regex_and_input();
    test_null_handles();
    test_free_names();
    test_version();
    test_threads();
    test_match_lengths();
    test_handles_across_threads();
    return finish();
}
