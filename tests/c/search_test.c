/*
 * The buffer half of the C interface as a C program sees it: quarn_search,
 * the walk of quarn_find_all and quarn_matches_next, quarn_replace, the
 * group functions and the version macros. Built by the C compiler against
 * include/quarn.h and linked against libquarn.so.
 *
 * Every refusal with its exact text (and the error slot written on failure
 * only), offsets on ASCII and non-ASCII text, starts inside a character
 * refused, the text before the start seen by "^", "\b" and lookbehind, NUL
 * bytes as ordinary characters, groups that took no part, walks over empty
 * matches, and substitution with counts; bytes that are not UTF-8 refused
 * wherever they stand, and the walk that takes them on trust. The shared
 * case tables run through
 * the same functions in c_cases_test.cpp. Everything received is freed, so
 * that a run under valgrind (scripts/c-memcheck.sh) reports no leak.
 *
 * Prints one line per failed check and exits non-zero if there was any.
 */
#include "quarn.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"

/* Spans as text, "0..2 -1..-1", for comparing a whole row at once. */
static void show_spans(char *out, size_t size, const quarn_span *spans, size_t n) {
    /* This counts what snprintf wanted to write, which on truncation is more than it wrote. The
       loop condition then stops before an offset past the buffer is used: with size 8, "0..2"
       gives 4, " -1..-1" adds 7, and 11 ends the loop. */
    size_t i, used = 0;
    /* Terminated up front, so a row of no spans yields the empty string and not whatever the
       buffer held. */
    out[0] = '\0';
    for (i = 0; i < n && used < size; i++) {
        /* The separator goes before every span but the first. The casts to long make the arguments
           agree with %ld whatever integer type the span fields have. */
        int wrote = snprintf(out + used, size - used, "%s%ld..%ld", i ? " " : "", (long)spans[i].start,
                             (long)spans[i].end);
        /* A negative result is an encoding error. Adding it after the cast to size_t would wrap
           the offset. */
        if (wrote < 0) break;
        used += (size_t)wrote;
    }
}

/* Compiles a pattern for a test and reports a failure itself, so callers need not. The caller owns
   the handle and releases it with quarn_free_regex. NULL means the failure is already counted,
   which is why the table loops just move on to the next row. */
static RegexHandle *compile(const char *pattern) {
    /* Starts as NULL so that a failure without a message can be told from one with a message in
       the printf below. */
    char *error = NULL;
    RegexHandle *regex = quarn_compile(pattern, &error);
    if (regex == NULL) {
        printf("FAIL: compile '%s': %s\n", pattern, error ? error : "(no error)");
        /* Counted by hand because no check function is involved. Without it a pattern that no
           longer compiles would skip its row and the run could still pass. */
        failures++;
        quarn_free_error(error);
    }
    return regex;
}

/* Every refusal of quarn_search, with and without an error slot. */
static void test_search_errors(void) {
    /* The handle and the span buffer exist only at run time, so a static row holds flags that the
       loop turns into a pointer or NULL. Literals such as "\xff" "abc" are split on purpose: a hex
       escape takes every hex digit after it, so an unsplit "\xffabc" would be read as one escape. */
    static const struct {
        const char *what;
        int with_regex;
        const char *input;
        size_t length;
        size_t start;
        int with_spans;
        const char *error;
    } cases[] = {
        {"null regex", 0, "abc", 3, 0, 1, "invalid handle or input"},
        {"null input with a length", 1, NULL, 1, 0, 1, "invalid handle or input"},
        {"null spans", 1, "abc", 3, 0, 0, "spans is null"},
        {"byte 0xFF", 1, "ab\xff", 3, 0, 1, "input is not valid UTF-8"},
        {"surrogate", 1, "\xed\xa0\x80", 3, 0, 1, "input is not valid UTF-8"},
        {"overlong NUL", 1, "a\xc0\x80", 3, 0, 1, "input is not valid UTF-8"},
        {"cut inside a character by the length", 1, "\xc3\xa9", 1, 0, 1,
         "input is not valid UTF-8"},
        {"invalid byte before start", 1, "\xff" "abc", 4, 1, 1, "input is not valid UTF-8"},
        {"start past the end", 1, "abc", 3, 4, 1, "start is past the end of the input"},
        {"start past the end of the empty text", 1, NULL, 0, 1, 1,
         "start is past the end of the input"},
        {"start inside a two-byte character", 1, "a\xc3\xa9", 3, 2, 1,
         "start is not on a character boundary"},
        {"start inside a four-byte character", 1, "\xf0\x9f\x98\x80", 4, 3, 1,
         "start is not on a character boundary"},
    };
    /* This pattern can match the empty string at any position, so a call that was wrongly accepted
       would return 1. */
    RegexHandle *regex = compile("a*");
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        /* The value 7 marks the buffer as untouched. A refused search must not write there, not
           even the -1 used for a group that took no part. */
        quarn_span spans[2] = {{7, 7}, {7, 7}};
        const RegexHandle *r = cases[i].with_regex ? regex : NULL;
        quarn_span *s = cases[i].with_spans ? spans : NULL;
        char *error = NULL;
        /* The span count stays 2 even in the row whose buffer is NULL, and that combination is
           what gets refused. A NULL buffer with a count of 0 is a valid call. */
        int got = quarn_search(r, cases[i].input, cases[i].length, cases[i].start, s, 2, &error);
        check_long(cases[i].what, got, -1);
        check_string(cases[i].what, error, cases[i].error);
        quarn_free_error(error);
        /* Looks at the first field and the last one of the two spans, so a write at either end of
           the buffer shows. */
        check(spans[0].start == 7 && spans[1].end == 7, cases[i].what);
        /* The same call with no error slot must still return -1, so the result alone tells a
           caller of the failure. */
        check_long(cases[i].what,
                   quarn_search(r, cases[i].input, cases[i].length, cases[i].start, s, 2, NULL), -1);
    }
    /* A length beyond PTRDIFF_MAX is refused before a byte is read. */
    {
        char *error = NULL;
        quarn_span span;
        /* The text really has one byte, so any code that walked the stated length would run far
           outside it. The cast comes before the addition because PTRDIFF_MAX + 1 would overflow as
           a signed sum, while in size_t it is well defined. */
        check_long("length beyond PTRDIFF_MAX",
                   quarn_search(regex, "a", (size_t)PTRDIFF_MAX + 1, 0, &span, 1, &error), -1);
        check_string("length beyond PTRDIFF_MAX", error, "input is too long");
        quarn_free_error(error);
    }
    quarn_free_regex(regex);
}

/* The slot is written on failure only: a match and "no match" leave it as
   the caller set it. */
static void test_search_leaves_the_slot(void) {
    /* A local array stands for a value the library did not allocate. It is compared by address,
       and it must not be handed to quarn_free_error. */
    char marker[] = "caller's own";
    char *error = marker;
    quarn_span span;
    RegexHandle *regex = compile("x");
    check_long("no match", quarn_search(regex, "abc", 3, 0, &span, 1, &error), 0);
    check(error == marker, "no match leaves the slot alone");
    check_long("a match", quarn_search(regex, "axc", 3, 0, &span, 1, &error), 1);
    check(error == marker, "a match leaves the slot alone");
    /* With a count of 0 a NULL buffer is accepted, and the caller learns only whether there is a
       match. */
    check_long("no spans asked", quarn_search(regex, "axc", 3, 0, NULL, 0, &error), 1);
    /* NULL input with length 0 is the empty text and not an error. The pattern "x" needs a
       character, so the answer is 0. */
    check_long("empty text without a buffer", quarn_search(regex, NULL, 0, 0, NULL, 0, &error), 0);
    check(error == marker, "searching the empty text leaves the slot alone");
    quarn_free_regex(regex);
}

/* Offsets are bytes on character boundaries; the text before `start` is
   context; NUL bytes are characters; groups that took no part are -1, -1,
   and so are numbers beyond the pattern's groups. */
static void test_search_spans(void) {
    /* Offsets in the rows are counted in bytes. In "tel 12-345" the digits "12" are bytes 4..6,
       the dash is byte 6 and "345" is 7..10, so the whole match is 4..10. In the "caf" row each
       accented letter takes two bytes, which gives 3..7. With "b|ab" on "xab" the match starting
       at 1 wins over the "b" at 2. In "(a){2}" each repetition has its own group number, hence
       0..1 and 1..2. */
    static const struct {
        const char *what;
        const char *pattern;
        const char *input;
        size_t length;
        size_t start;
        size_t nspans;
        int found;
        /* The expected row in the format of show_spans, with exactly nspans entries. It is not
           compared when found is 0. */
        const char *spans;
    } cases[] = {
        {"leftmost then longest", "b|ab", "xab", 3, 0, 1, 1, "1..3"},
        {"from an offset", "a+", "aabaa", 5, 2, 1, 1, "3..5"},
        {"from the middle of a run", "a+", "aaaa", 4, 1, 1, 1, "1..4"},
        {"from the end", "$", "abc", 3, 3, 1, 1, "3..3"},
        {"nothing from an offset", "b", "abc", 3, 2, 1, 0, ""},
        {"no buffer and no length", "ab", NULL, 0, 0, 1, 0, ""},
        {"an empty match in no buffer", "(?:ab)*", NULL, 0, 0, 2, 1, "0..0 -1..-1"},
        {"two-byte characters", "\xc3\xa9+", "caf\xc3\xa9\xc3\xa9!", 8, 0, 1, 1, "3..7"},
        {"after a three-byte character", "\\w+", "\xe6\x97\xa5" "ab", 5, 3, 1, 1, "3..5"},
        {"four-byte character", "\xf0\x9f\x98\x80" "b", "a\xf0\x9f\x98\x80" "b", 6, 0, 1, 1,
         "1..6"},
        {"dot takes a whole character", ".", "\xc3\xa9x", 3, 0, 1, 1, "0..2"},
        {"^ does not hold at the start offset", "^a", "aa", 2, 1, 1, 0, ""},
        {"^ of multi-line mode after a line end", "(?m:^a)", "b\na", 3, 1, 1, 1, "2..3"},
        {"\\b sees the byte before the start", "\\bb", "ab ab", 5, 1, 1, 0, ""},
        {"\\b at a start after a space", "\\bb", "a b", 3, 2, 1, 1, "2..3"},
        {"lookbehind reads before the start", "(<:a)b", "ab", 2, 1, 1, 1, "1..2"},
        {"negative lookbehind reads before the start", "(<~:a)b", "abb", 3, 1, 1, 1, "2..3"},
        {"a NUL byte is a character", "b", "a\0b", 3, 0, 1, 1, "2..3"},
        {"dot matches a NUL byte", "a.c", "xa\0c", 4, 0, 1, 1, "1..4"},
        {"the text goes on after a NUL byte", "c+$", "\0cc", 3, 0, 1, 1, "1..3"},
        {"the length ends the text, not a NUL", "a$", "abab", 3, 0, 1, 1, "2..3"},
        {"groups", "(\\d+)-(\\d+)", "tel 12-345", 10, 0, 3, 1, "4..10 4..6 7..10"},
        {"groups on non-ASCII text", "(\xc3\xa9+)(x)", "a\xc3\xa9\xc3\xa9x", 6, 0, 3, 1,
         "1..6 1..5 5..6"},
        {"a group that took no part", "(a)|(b)", "b", 1, 0, 3, 1, "0..1 -1..-1 0..1"},
        {"an optional group that took no part", "a(x)?", "a", 1, 0, 2, 1, "0..1 -1..-1"},
        {"more spans than groups", "(a)", "a", 1, 0, 4, 1, "0..1 0..1 -1..-1 -1..-1"},
        {"fewer spans than groups", "(a)(b)", "ab", 2, 0, 2, 1, "0..2 0..1"},
        {"one span for a pattern with groups", "(a)(b)", "ab", 2, 0, 1, 1, "0..2"},
        {"groups from an offset", "(a)", "aba", 3, 1, 2, 1, "2..3 2..3"},
        {"a backreference from an offset", "(a)\\1", "aaxaa", 5, 1, 2, 1, "3..5 3..4"},
        {"repeated group numbers", "(a){2}", "aa", 2, 0, 3, 1, "0..2 0..1 1..2"},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        /* Four is the largest nspans in the table. A row that asks for more needs a larger array
           here. */
        quarn_span spans[4];
        char got[128];
        char *error = NULL;
        RegexHandle *regex = compile(cases[i].pattern);
        int found;
        if (regex == NULL) continue;
        found = quarn_search(regex, cases[i].input, cases[i].length, cases[i].start, spans,
                             cases[i].nspans, &error);
        check_long(cases[i].what, found, cases[i].found);
        /* Holds for rows without a match too, since 0 is an ordinary answer and leaves the slot at
           NULL. */
        check(error == NULL, cases[i].what);
        quarn_free_error(error);
        /* The array is not initialised, so it may be read only after a match has filled it. */
        if (found == 1) {
            /* Prints as many spans as were asked for, not as many as the pattern has groups. This
               is how the -1..-1 entries past the last group get checked. */
            show_spans(got, sizeof got, spans, cases[i].nspans);
            check_string(cases[i].what, got, cases[i].spans);
        }
        quarn_free_regex(regex);
    }
}

/* quarn_find_all's refusals, and quarn_matches_next's; a refused step
   leaves the walk where it was. quarn_find_all_unchecked refuses the same,
   except bytes that are not UTF-8. */
static void test_walk_errors(void) {
    static const struct {
        const char *what;
        int with_regex;
        const char *input;
        size_t length;
        const char *error;
    } cases[] = {
        {"null regex", 0, "abc", 3, "invalid handle or input"},
        {"null input with a length", 1, NULL, 2, "invalid handle or input"},
        {"byte 0xFF", 1, "a\xff", 2, "input is not valid UTF-8"},
        {"truncated sequence", 1, "a\xe2\x82", 3, "input is not valid UTF-8"},
        {"length beyond PTRDIFF_MAX", 1, "a", (size_t)PTRDIFF_MAX + 1, "input is too long"},
    };
    RegexHandle *regex = compile("a");
    MatchesHandle *walk;
    quarn_span spans[2];
    char *error;
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const RegexHandle *r = cases[i].with_regex ? regex : NULL;
        /* Reset before each call that takes the slot. The old message has just been freed, and a
           call that succeeded would leave the dangling pointer in place to be freed again. */
        error = NULL;
        check(quarn_find_all(r, cases[i].input, cases[i].length, 1, &error) == NULL, cases[i].what);
        check_string(cases[i].what, error, cases[i].error);
        quarn_free_error(error);
        /* Without a slot the refusal shows only as a NULL walk. */
        check(quarn_find_all(r, cases[i].input, cases[i].length, 1, NULL) == NULL, cases[i].what);
        /* The unchecked function accepts these bytes and returns a live walk, so the checks below
           would fail. Rows are picked by their message, which covers both kinds of bad input in
           the table. The null and length rows go on to the unchecked function. */
        if (strcmp(cases[i].error, "input is not valid UTF-8") == 0) continue;
        error = NULL;
        check(quarn_find_all_unchecked(r, cases[i].input, cases[i].length, 1, &error) == NULL, cases[i].what);
        check_string(cases[i].what, error, cases[i].error);
        quarn_free_error(error);
    }

    error = NULL;
    check_long("next of null", quarn_matches_next(NULL, spans, 1, &error), -1);
    check_string("next of null", error, "invalid handle or input");
    quarn_free_error(error);

    /* The walk is made for one span per match. This number is the upper limit for every later
       step, as the refusals below show. */
    walk = quarn_find_all(regex, "aba", 3, 1, NULL);
    check(walk != NULL, "walk over aba");
    error = NULL;
    check_long("next with null spans", quarn_matches_next(walk, NULL, 1, &error), -1);
    check_string("next with null spans", error, "spans is null");
    quarn_free_error(error);
    error = NULL;
    /* The array does have room for two spans, so what is exceeded here is the limit fixed when the
       walk was made, not the buffer. */
    check_long("next with more spans than the walk's", quarn_matches_next(walk, spans, 2, &error), -1);
    check_string("next with more spans than the walk's", error, "nspans exceeds the walk's");
    quarn_free_error(error);
    /* The refused steps took nothing from the walk. */
    check_long("first match after refusals", quarn_matches_next(walk, spans, 1, NULL), 1);
    check(spans[0].start == 0 && spans[0].end == 1, "first match is 0..1");
    /* A step that asks for no spans still moves the walk on. It consumes the match at 2..3, so the
       next call finds the end. */
    check_long("second match, no spans", quarn_matches_next(walk, NULL, 0, NULL), 1);
    check_long("end of the walk", quarn_matches_next(walk, spans, 1, NULL), 0);
    /* The end is lasting: asking again gives 0 once more, neither an error nor a fresh start. */
    check_long("still the end", quarn_matches_next(walk, spans, 1, NULL), 0);
    quarn_free_matches(walk);
    /* Freeing a NULL walk is allowed, so a caller can release the result of a refused
       quarn_find_all without testing it. */
    quarn_free_matches(NULL);
    quarn_free_regex(regex);
}

/* Every match in order, with the rule after empty matches: the next search
   starts one character further on, and an empty match right after a
   non-empty one is reported. The text before each match stays context. */
static void test_walks(void) {
    /* The row with "a*" on a "b", an "a" and a two-byte letter shows the stepping. An empty match
       at 0 moves the search to 1, where 1..2 is found. The empty match at 2 right after it is
       reported, and the next step crosses both bytes of the letter to 4..4. In the multi-line row
       the accented letter at byte 6 starts a line but is not taken by "\\w". */
    static const struct {
        const char *what;
        const char *pattern;
        const char *input;
        size_t length;
        size_t nspans;
        const char *spans; /* every match's spans, "|" between matches */
    } cases[] = {
        {"plain matches", "a+", "aabaaa", 6, 1, "0..2|3..6"},
        {"empty after non-empty", "a*", "aa", 2, 1, "0..2|2..2"},
        {"empty matches step by characters", "", "\xc3\xa9x", 3, 1, "0..0|2..2|3..3"},
        {"empty and non-empty mixed", "a*", "ba\xc3\xa9", 4, 1, "0..0|1..2|2..2|4..4"},
        {"empty text", "x*", NULL, 0, 1, "0..0"},
        {"empty text, a pattern that begins with text", "ab", NULL, 0, 1, ""},
        {"no match", "x", "abc", 3, 1, ""},
        {"^ holds once", "^a", "aaa", 3, 1, "0..1"},
        {"multi-line ^ at each line", "(?m:^\\w)", "ab\ncd\n\xc3\xa9", 8, 1, "0..1|3..4"},
        {"\\b between matches", "\\b\\w", "ab cd", 5, 1, "0..1|3..4"},
        {"lookbehind sees the previous match", "(<:a)a", "aaaa", 4, 1, "1..2|2..3|3..4"},
        {"lookahead", "a(>:b)", "abaab", 5, 1, "0..1|3..4"},
        {"NUL bytes", "[^a]", "a\0b\0", 4, 1, "1..2|2..3|3..4"},
        {"groups in every match", "(\\w)(\\d)?", "a1 b", 4, 3, "0..2 0..1 1..2|3..4 3..4 -1..-1"},
        {"walk asks fewer spans than it may", "(a)", "aa", 2, 1, "0..1|1..2"},
        {"backreferences", "(a|b)\\1", "aabbab", 6, 2, "0..2 0..1|2..4 2..3"},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        RegexHandle *regex = compile(cases[i].pattern);
        MatchesHandle *walk;
        /* Starts empty so that a walk without matches compares equal to the empty expectation. */
        char got[256] = "";
        size_t used = 0;
        char *error = NULL;
        int found;
        /* Caps the loop in case a walk stops advancing after an empty match. The longest expected
           walk has four matches, so a row that hits the cap also fails the comparison of the text. */
        int steps = 0;
        if (regex == NULL) continue;
        /* Each walk is made for three spans, the most that any row asks for per step. Rows with a
           smaller nspans therefore also test that a step may ask for less. */
        walk = quarn_find_all(regex, cases[i].input, cases[i].length, 3, &error);
        check(walk != NULL && error == NULL, cases[i].what);
        while (walk != NULL && steps++ < 20) {
            quarn_span spans[3];
            found = quarn_matches_next(walk, spans, cases[i].nspans, &error);
            if (found != 1) {
                /* The loop must end with 0. A -1 here is an error in the middle of the walk and
                   counts as a failure. */
                check_long(cases[i].what, found, 0);
                break;
            }
            /* The bar goes between matches only, so nothing is written before the first. The bound
               keeps one byte free for the terminator that show_spans writes. */
            if (used != 0 && used + 1 < sizeof got) got[used++] = '|';
            show_spans(got + used, sizeof got - used, spans, cases[i].nspans);
            /* Measured afresh because show_spans returns no length. */
            used = strlen(got);
        }
        check(error == NULL, cases[i].what);
        quarn_free_error(error);
        check_string(cases[i].what, got, cases[i].spans);
        quarn_free_matches(walk);
        quarn_free_regex(regex);
    }
}

/* A walk made for the whole match only costs no group work, and is no
   different in where its matches lie. */
static void test_walk_without_groups(void) {
    /* On "aab" the first match is 0..1, where the optional group takes no part, and the second is
       1..3, where it does. Both kinds of match are thus compared between the two walks. */
    RegexHandle *regex = compile("(a)(b)?");
    MatchesHandle *bounds = quarn_find_all(regex, "aab", 3, 1, NULL);
    /* Three spans are the whole match and the two groups. */
    MatchesHandle *groups = quarn_find_all(regex, "aab", 3, 3, NULL);
    quarn_span a[3], b[3];
    int steps = 0;
    check(bounds != NULL && groups != NULL, "two walks");
    while (bounds != NULL && groups != NULL && steps++ < 5) {
        int x = quarn_matches_next(bounds, a, 1, NULL);
        int y = quarn_matches_next(groups, b, 3, NULL);
        /* Comparing the return values at each step shows a walk that ends early or fails while the
           other goes on. */
        check_long("both walks end together", x, y);
        if (x != 1) break;
        check(a[0].start == b[0].start && a[0].end == b[0].end, "same match either way");
    }
    /* Two matches and the step that returns 0 make three. This also catches two walks that agree
       with each other but both stop too soon. */
    check_long("three steps", steps, 3);
    quarn_free_matches(bounds);
    quarn_free_matches(groups);
    quarn_free_regex(regex);
}

/* Bytes that are not UTF-8 are refused wherever they stand, also where the
   search would never have read them: after the last match, before the
   start, and in the head of a text whose pattern is anchored at the end and
   searched from there ("[ -~]*x$" reads only the tail). */
static void test_invalid_bytes_anywhere(void) {
    /* Each row goes through search, find_all and replace. The start offset applies to the search
       alone, as the other two take none. */
    static const struct {
        const char *what;
        const char *pattern;
        const char *input;
        size_t length;
        size_t start;
    } cases[] = {
        {"a literal, bad byte first", "ab", "\xff" "xxab", 5, 0},
        {"a literal, bad byte after the last match", "ab", "xxabxx\xff", 7, 0},
        {"a literal, cut character at the end", "ab", "abab\xe2\x82", 6, 0},
        {"a literal, bad byte before the start", "ab", "\x80" "abab", 5, 3},
        {"anchored at the end, bad byte in the head", "[ -~]*xyz$", "\xc0\x80" "aaaaaaaaaaaaaaaaxyz", 21, 0},
        {"anchored at the end, bad byte in the tail", "[ -~]*xyz$", "aaaaaaaaaaaaaaaa\xed\xa0\x80xyz", 22, 0},
        {"anchored at the end, no match, bad byte first", "[ -~]*xyz$", "\xf4\x90\x80\x80" "abc", 7, 0},
        {"a lookahead, bad byte far ahead", "a(>:b)", "ab" "cccccccccccccccccccccccccccccccc" "\xfe", 35, 0},
        {"in the middle of a long text", "q",
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xbf"
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaq",
         139, 0},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        RegexHandle *regex = compile(cases[i].pattern);
        quarn_span span = {7, 7};
        /* Left at NULL by the refused replace. The check at the end of the loop relies on this,
           and there is then nothing to free. */
        char *output = NULL;
        char *error = NULL;
        if (regex == NULL) continue;
        check_long(cases[i].what,
                   quarn_search(regex, cases[i].input, cases[i].length, cases[i].start, &span, 1, &error), -1);
        check_string(cases[i].what, error, "input is not valid UTF-8");
        quarn_free_error(error);
        check(span.start == 7 && span.end == 7, cases[i].what);
        error = NULL;
        check(quarn_find_all(regex, cases[i].input, cases[i].length, 1, &error) == NULL, cases[i].what);
        check_string(cases[i].what, error, "input is not valid UTF-8");
        quarn_free_error(error);
        error = NULL;
        check_long(cases[i].what,
                   quarn_replace(regex, cases[i].input, cases[i].length, "-", QUARN_REPLACE_ALL, &output, NULL,
                                 &error),
                   -1);
        check_string(cases[i].what, error, "input is not valid UTF-8");
        quarn_free_error(error);
        check(output == NULL, cases[i].what);
        quarn_free_regex(regex);
    }
}

/* quarn_find_all_unchecked takes bytes on trust: on valid text its walk is
   quarn_find_all's; on bytes that are not UTF-8 it stays inside them. */
static void test_unchecked_walk(void) {
    RegexHandle *regex = compile("a+");
    MatchesHandle *walk;
    quarn_span span;
    char *error;
    size_t i;
    /* The failure is already counted in compile, and nothing has been allocated yet. */
    if (regex == NULL) return;

    /* Valid text: the walk of quarn_find_all. */
    walk = quarn_find_all_unchecked(regex, "aab\xc3\xa9" "a", 6, 1, NULL);
    check(walk != NULL, "unchecked walk over valid text");
    /* The bytes are "aab", a two-byte letter at 3 and 4, and "a" at 5, so the matches are 0..2 and
       5..6. The && chain makes sure the span is read only after a step has filled it. */
    check(walk != NULL && quarn_matches_next(walk, &span, 1, NULL) == 1 && span.start == 0 && span.end == 2,
          "unchecked walk, first match");
    check(walk != NULL && quarn_matches_next(walk, &span, 1, NULL) == 1 && span.start == 5 && span.end == 6,
          "unchecked walk, second match");
    check(walk != NULL && quarn_matches_next(walk, &span, 1, NULL) == 0, "unchecked walk, end");
    quarn_free_matches(walk);

    /* Bytes wrongly vouched for: not refused; the walk stays inside them
       and ends (what it reports is not specified). */
    error = NULL;
    walk = quarn_find_all_unchecked(regex, "a\xff" "a\xe2", 4, 1, &error);
    check(walk != NULL && error == NULL, "unchecked walk over bytes that are not UTF-8");
    /* Six steps are more than four bytes can supply when each match of "a+" takes at least one. A
       walk that ends properly breaks out before the counter reaches 6. */
    for (i = 0; walk != NULL && i < 6; i++) {
        int step = quarn_matches_next(walk, &span, 1, NULL);
        if (step != 1) break;
        /* Checks only that the span is ordered and within 0..4. Exact offsets must not be asserted
           for bytes like these. */
        check(span.start >= 0 && span.start <= span.end && span.end <= 4, "a span inside the bytes");
    }
    check(i < 6, "the unchecked walk ends");
    quarn_free_matches(walk);
    quarn_free_regex(regex);
}

/* Checks that the group functions agree with each other: the count bounds the numbers, and a name
   found by number must lead back to the same number. */
static void test_groups(void) {
    /* The count includes group 0, so "abc" has 1 and "(a)(?<y>b)" has 3. Forms such as "(@:b)" and
       "(>:c)" take no number. For "(?<y>b){2}" the repetition makes groups 1 and 2, and the name
       belongs to the second, hence "- y". */
    static const struct {
        const char *pattern;
        size_t count;
        const char *names; /* the name of every group 1.., "-" for none */
    } cases[] = {
        {"abc", 1, ""},
        {"(a)(?<y>b)", 3, "- y"},
        {"(?<first>a)(b)(second:c)(?P<third>d)", 5, "first - second third"},
        {"(?<y>b){2}", 3, "- y"},
        {"(?:a)(@:b)(>:c)", 1, ""},
        {"(?<\xc3\xa9t\xc3\xa9>a)", 2, "\xc3\xa9t\xc3\xa9"},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        RegexHandle *regex = compile(cases[i].pattern);
        /* The names of a row are joined here with strcat, so a new row has to keep them under 128
           bytes in total. */
        char got[128] = "";
        size_t g;
        if (regex == NULL) continue;
        check_long(cases[i].pattern, (long)quarn_group_count(regex), (long)cases[i].count);
        /* Starts at 1 because group 0 is the whole match and has no name. */
        for (g = 1; g < quarn_group_count(regex); g++) {
            const char *name = quarn_group_name(regex, g);
            if (g > 1) strcat(got, " ");
            strcat(got, name ? name : "-");
            /* The round trip from number to name and back. The name is not freed, unlike error
               messages and replaced texts. */
            if (name != NULL) check_long(name, quarn_group_index(regex, name), (long)g);
        }
        check_string(cases[i].pattern, got, cases[i].names);
        check(quarn_group_name(regex, 0) == NULL, "group 0 has no name");
        /* Valid numbers run from 0 to count - 1, so the count itself is the first one outside. */
        check(quarn_group_name(regex, cases[i].count) == NULL, "no group beyond the count");
        /* The largest size_t would wrap to 0 if 1 were added to it, so it tests the range check at
           its extreme. */
        check(quarn_group_name(regex, (size_t)-1) == NULL, "no group at SIZE_MAX");
        check_long("unknown name", quarn_group_index(regex, "nosuch"), -1);
        check_long("empty name", quarn_group_index(regex, ""), -1);
        check_long("null name", quarn_group_index(regex, NULL), -1);
        quarn_free_regex(regex);
    }
    /* A null handle has 0 groups, not even group 0, while the index lookup below reports -1. */
    check_long("count of null", (long)quarn_group_count(NULL), 0);
    check_long("index in null", quarn_group_index(NULL, "y"), -1);
    check(quarn_group_name(NULL, 1) == NULL, "name in null");
}

/* Refused replacements must leave both result slots as they were, so a caller can keep earlier
   values in them across a failed call. */
static void test_replace_errors(void) {
    static const struct {
        const char *what;
        int with_regex;
        const char *input;
        size_t length;
        const char *replacement;
        int with_output;
        const char *error;
    } cases[] = {
        {"null regex", 0, "abc", 3, "x", 1, "invalid handle or input"},
        {"null input with a length", 1, NULL, 3, "x", 1, "invalid handle or input"},
        {"null output", 1, "abc", 3, "x", 0, "invalid handle or input"},
        {"null replacement", 1, "abc", 3, NULL, 1, "replacement is null"},
        {"length beyond PTRDIFF_MAX", 1, "a", (size_t)PTRDIFF_MAX + 1, "x", 1, "input is too long"},
        {"invalid input", 1, "a\xff", 2, "x", 1, "input is not valid UTF-8"},
        {"invalid replacement", 1, "abc", 3, "x\xc3", 1, "replacement is not valid UTF-8"},
    };
    RegexHandle *regex = compile("a");
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        /* Local storage that serves as a recognisable old value. It must never reach
           quarn_free_string. */
        char marker[] = "untouched";
        char *output = marker;
        size_t length = 99;
        char *error = NULL;
        const RegexHandle *r = cases[i].with_regex ? regex : NULL;
        /* A NULL output slot is itself one of the refused arguments, since the result would have
           nowhere to go. */
        char **out = cases[i].with_output ? &output : NULL;
        int got = quarn_replace(r, cases[i].input, cases[i].length, cases[i].replacement,
                                QUARN_REPLACE_ALL, out, &length, &error);
        check_long(cases[i].what, got, -1);
        check_string(cases[i].what, error, cases[i].error);
        quarn_free_error(error);
        check(output == marker && length == 99, cases[i].what);
        /* Repeated without an error slot. The output and length slots are passed as before. */
        check_long(cases[i].what,
                   quarn_replace(r, cases[i].input, cases[i].length, cases[i].replacement,
                                 QUARN_REPLACE_ALL, out, &length, NULL),
                   -1);
    }
    quarn_free_regex(regex);
}

/* Runs each row twice, with and without the length slot, and compares the text by length because
   it may contain NUL bytes. */
static void test_replace(void) {
    /* With "x*" on "ab" there are empty matches at 0, 1 and 2, so a dash lands before, between and
       after the letters: "-a-b-", 5 bytes. In "[\\1]" on "ab" the second match leaves group 1 out,
       which inserts nothing and gives "[a][]". */
    static const struct {
        const char *what;
        const char *pattern;
        const char *input;
        size_t length;
        const char *replacement;
        /* An upper limit on replacements, taken from the left: 2 turns "banana" into "bonona".
           Zero means none at all, so QUARN_REPLACE_ALL is needed to ask for every match. */
        size_t count;
        const char *output;
        /* Stated separately because strlen would stop at the first NUL: "a\0c\0" counts as 4
           bytes. */
        size_t output_length;
    } cases[] = {
        {"every match", "a", "banana", 6, "o", QUARN_REPLACE_ALL, "bonono", 6},
        {"the first two", "a", "banana", 6, "o", 2, "bonona", 6},
        {"none", "a", "banana", 6, "o", 0, "banana", 6},
        {"a count beyond the matches", "a", "banana", 6, "o", 10, "bonono", 6},
        {"groups swapped", "(\\w+)@(\\w+)", "me@here", 7, "\\2 at \\1", QUARN_REPLACE_ALL,
         "here at me", 10},
        {"named groups", "(?<k>\\w)=(?<v>\\w)", "a=1 b=2", 7, "\\g{v}\\g{k}", QUARN_REPLACE_ALL,
         "1a 2b", 5},
        {"a group that took no part", "(a)|(b)", "ab", 2, "[\\1]", QUARN_REPLACE_ALL, "[a][]", 5},
        {"empty matches", "x*", "ab", 2, "-", QUARN_REPLACE_ALL, "-a-b-", 5},
        {"non-ASCII", "\xc3\xa9", "caf\xc3\xa9", 5, "e", QUARN_REPLACE_ALL, "cafe", 4},
        {"NUL bytes kept", "b", "a\0b\0", 4, "c", QUARN_REPLACE_ALL, "a\0c\0", 4},
        {"nothing to search", "ab", NULL, 0, "x", QUARN_REPLACE_ALL, "", 0},
        {"dollar is plain", "a", "a", 1, "$0", QUARN_REPLACE_ALL, "$0", 2},
        {"only part of the buffer", "a", "aaaa", 2, "b", QUARN_REPLACE_ALL, "bb", 2},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        RegexHandle *regex = compile(cases[i].pattern);
        char *output = NULL;
        size_t length = 0;
        char *error = NULL;
        if (regex == NULL) continue;
        /* Success is 0 and not the number of replacements: the first row replaces three letters
           and still returns 0. */
        check_long(cases[i].what,
                   quarn_replace(regex, cases[i].input, cases[i].length, cases[i].replacement,
                                 cases[i].count, &output, &length, &error),
                   0);
        check(error == NULL && output != NULL, cases[i].what);
        if (output != NULL) {
            check_long(cases[i].what, (long)length, (long)cases[i].output_length);
            /* The length is compared first, so memcmp and the terminator test run only when the
               output has the expected size. The terminator lies at output[length] and is not part
               of the length. */
            check(length == cases[i].output_length &&
                      memcmp(output, cases[i].output, cases[i].output_length) == 0 &&
                      output[length] == '\0',
                  cases[i].what);
        }
        /* Each successful call returns a new string that the caller has to free, so it is released
           before the pointer is reused for the second call. */
        quarn_free_string(output);
        /* The length slot is optional. */
        output = NULL;
        check_long(cases[i].what,
                   quarn_replace(regex, cases[i].input, cases[i].length, cases[i].replacement,
                                 cases[i].count, &output, NULL, NULL),
                   0);
        quarn_free_string(output);
        quarn_free_regex(regex);
    }
}

/* The macros are fixed when this program is compiled, while quarn_version answers from the library
   it runs with. A header and a library from different builds show up here. */
static void test_version_macros(void) {
    char want[64];
    snprintf(want, sizeof want, "%d.%d.%d", QUARN_VERSION_MAJOR, QUARN_VERSION_MINOR,
             QUARN_VERSION_PATCH);
    check_string("macros and quarn_version agree", quarn_version(), want);
}

/* Each test makes and frees its own handles, so their order does not matter. The failure count is
   the one thing they share, and finish turns it into the exit status. */
int main(void) {
    test_search_errors();
    test_search_leaves_the_slot();
    test_search_spans();
    test_walk_errors();
    test_walks();
    test_walk_without_groups();
    test_invalid_bytes_anywhere();
    test_unchecked_walk();
    test_groups();
    test_replace_errors();
    test_replace();
    test_version_macros();
    return finish();
}
