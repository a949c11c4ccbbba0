/*
 * Interruptible searches through the C interface, as a C program sees them:
 * a stop function that says stop on its n-th call ends quarn_find_interruptible
 * with NULL and "search interrupted" and quarn_is_match_interruptible with
 * -1 and the same message; one that never says stop changes no answer; the
 * regex answers as before after a stop; a NULL stop function is never
 * called; the usual refusals keep their texts (and -1 from is_match).
 *
 * Prints one line per failed check and exits non-zero if there was any.
 */
#include "quarn.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void check(int holds, const char *what) {
    if (!holds) {
        printf("FAIL: %s\n", what);
        failures++;
    }
}

static void check_error(const char *what, char *got, const char *want) {
    if (got == NULL || strcmp(got, want) != 0) {
        printf("FAIL: %s: got %s, want \"%s\"\n", what, got ? got : "NULL", want);
        failures++;
    }
    quarn_free_error(got);
}

struct Stopper {
    int calls;
    int stop_at; /* 0: never */
};

static int stop_at_nth(void *data) {
    struct Stopper *s = data;
    s->calls++;
    return s->calls == s->stop_at;
}

enum { kTextBytes = 1 << 20 };

int main(void) {
    char *text = malloc(kTextBytes + 2);
    RegexHandle *regexes[2];
    /* The lazy DFA (no common last literal, so no search back from one), a
       lookbehind scan. */
    const char *patterns[2] = {"a+ba?", "(<:a)a*b"};
    int i;
    if (text == NULL) return 1;
    memset(text, 'a', kTextBytes);
    text[kTextBytes] = 'b';
    text[kTextBytes + 1] = '\0';

    for (i = 0; i < 2; i++) {
        struct Stopper never = {0, 0};
        struct Stopper third = {0, 3};
        char *error = NULL;
        MatchHandle *m;
        regexes[i] = quarn_compile(patterns[i], NULL);
        check(regexes[i] != NULL, "compile");

        m = quarn_find_interruptible(regexes[i], text, stop_at_nth, &never, &error);
        check(m != NULL && quarn_match_end(m) == kTextBytes + 1, "a stop that never says stop changes nothing");
        check(never.calls >= kTextBytes / 65536 - 1, "the stop function is asked as the search goes");
        check(error == NULL, "no error without a stop");
        quarn_free_match(m);

        error = NULL;
        m = quarn_find_interruptible(regexes[i], text, stop_at_nth, &third, &error);
        check(m == NULL, "a stopped find gives NULL");
        check(third.calls == 3, "the search ends at the stop");
        check_error("stopped find", error, "search interrupted");

        third.calls = 0;
        error = NULL;
        check(quarn_is_match_interruptible(regexes[i], text, stop_at_nth, &third, &error) == -1,
              "a stopped is_match gives -1");
        check_error("stopped is_match", error, "search interrupted");

        m = quarn_find(regexes[i], text, NULL);
        check(m != NULL && quarn_match_end(m) == kTextBytes + 1, "the regex answers after a stop");
        quarn_free_match(m);
        check(quarn_is_match_interruptible(regexes[i], text, NULL, NULL, NULL) == 1,
              "a NULL stop function runs the search to its end");
        check(quarn_is_match_interruptible(regexes[i], "xyz", stop_at_nth, &never, NULL) == 0, "no match is 0");
    }

    {
        char *error = NULL;
        check(quarn_find_interruptible(NULL, "a", NULL, NULL, &error) == NULL, "null regex");
        check_error("null regex", error, "invalid handle or input");
        error = NULL;
        check(quarn_is_match_interruptible(regexes[0], "a\xff", NULL, NULL, &error) == -1, "invalid UTF-8");
        check_error("invalid UTF-8", error, "input is not valid UTF-8");
    }

    for (i = 0; i < 2; i++) quarn_free_regex(regexes[i]);
    free(text);
    if (failures != 0) {
        printf("%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
