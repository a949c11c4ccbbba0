/*
 * Running out of memory fails the call, not the process: with the address
 * space capped a little above what the process already uses, compiling a
 * pattern whose automaton needs far more, searching a long text for a match
 * that spans it all (the match handle copies the matched bytes), and
 * replacing in it so that the result outgrows the
 * memory left, all fail with "out of memory" in the error slot (a static
 * message, which quarn_free_error accepts). Under the same cap a short
 * match in the long text is found (its handle holds only its own bytes), and
 * the buffer functions, which copy nothing, search and walk the long text.
 * Once the cap is lifted the same handles work as before.
 *
 * Not run under valgrind or the sanitizers, whose own reservations do not
 * fit under such a cap.
 */
#include "quarn.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "check.h"

/* Bytes of address space the process holds now. */
static unsigned long long address_space_in_use(void) {
    unsigned long long pages = 0;
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm != NULL) {
        if (fscanf(statm, "%llu", &pages) != 1) pages = 0;
        fclose(statm);
    }
    return pages * (unsigned long long)sysconf(_SC_PAGESIZE);
}

enum { kTextBytes = 64 << 20, kHeadroom = 16 << 20 };

int main(void) {
    struct rlimit original;
    struct rlimit capped;
    char *text = malloc(kTextBytes + 1);
    RegexHandle *regex = quarn_compile("a", NULL);
    RegexHandle *run = quarn_compile("a+", NULL);
    RegexHandle *large = NULL;
    MatchHandle *match;
    char *error;

    if (text == NULL || regex == NULL || run == NULL || getrlimit(RLIMIT_AS, &original) != 0) {
        printf("FAIL: setup\n");
        return 1;
    }
    memset(text, 'a', kTextBytes);
    text[kTextBytes] = '\0';
    printf("capping the address space\n");
    fflush(stdout);

    capped = original;
    capped.rlim_cur = address_space_in_use() + kHeadroom;
    if (setrlimit(RLIMIT_AS, &capped) != 0) {
        printf("FAIL: setrlimit\n");
        return 1;
    }

    /* Six hundred thousand states: under the automaton size limit, far
       beyond the memory left. */
    error = NULL;
    large = quarn_compile("(a{1000}){300}", &error);
    check(large == NULL, "compiling beyond the memory left fails");
    check_string("compile", error, "out of memory");
    quarn_free_error(error);

    /* The match is the whole text; its copy does not fit. */
    error = NULL;
    match = quarn_find(run, text, &error);
    check(match == NULL, "a match whose copy does not fit fails");
    check_string("find", error, "out of memory");
    quarn_free_error(error);
    check(quarn_find(run, text, NULL) == NULL, "find without an error slot");

    /* A match of one byte in the same text keeps one byte. */
    match = quarn_find(regex, text, NULL);
    check(match != NULL && quarn_match_end(match) == 1, "a short match in the long text fits");
    quarn_free_match(match);

    /* The buffer functions copy nothing: they work where quarn_find could not. */
    {
        quarn_span span = {-1, -1};
        MatchesHandle *walk;
        char *output = NULL;
        error = NULL;
        check(quarn_search(regex, text, kTextBytes, kTextBytes - 1, &span, 1, &error) == 1 &&
                  span.start == kTextBytes - 1 && error == NULL,
              "quarn_search in the long text needs no copy");
        walk = quarn_find_all(regex, text, kTextBytes, 1, &error);
        check(walk != NULL && quarn_matches_next(walk, &span, 1, &error) == 1 &&
                  quarn_matches_next(walk, &span, 1, &error) == 1 && span.start == 1,
              "a walk over the long text needs no copy");
        quarn_free_matches(walk);
        check(quarn_replace(regex, text, kTextBytes, "aa", QUARN_REPLACE_ALL, &output, NULL, &error) == -1,
              "a replacement result that does not fit fails");
        check_string("replace", error, "out of memory");
        quarn_free_error(error);
        check(output == NULL, "a failed replacement stores no output");
    }

    if (setrlimit(RLIMIT_AS, &original) != 0) {
        printf("FAIL: restoring the limit\n");
        return 1;
    }
    match = quarn_find(run, text, NULL);
    check(match != NULL && quarn_match_end(match) == kTextBytes, "find works again");
    quarn_free_match(match);
    large = quarn_compile("(a{10}){20}", NULL);
    check(large != NULL, "compile works again");

    quarn_free_regex(large);
    quarn_free_regex(run);
    quarn_free_regex(regex);
    free(text);
    return finish();
}
