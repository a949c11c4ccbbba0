/*
 * Running out of memory fails the call, not the process: with the address
 * space capped a little above what the process already uses, compiling a
 * pattern whose automaton needs far more, and searching a long text whose
 * match must copy it, both return null with "out of memory" in the error
 * slot (a static message, which quarn_free_error accepts). Once the cap is
 * lifted the same handles work as before.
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

static int failures = 0;

static void check(int holds, const char *what) {
    if (!holds) {
        printf("FAIL: %s\n", what);
        failures++;
    }
}

static void check_error(const char *what, const char *got, const char *want) {
    if (got == NULL || strcmp(got, want) != 0) {
        printf("FAIL: %s: got %s, want \"%s\"\n", what, got ? got : "NULL", want);
        failures++;
    }
}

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
    RegexHandle *large = NULL;
    MatchHandle *match;
    char *error;

    if (text == NULL || regex == NULL || getrlimit(RLIMIT_AS, &original) != 0) {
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
    check_error("compile", error, "out of memory");
    quarn_free_error(error);

    /* The match is found at once; its copy of the text does not fit. */
    error = NULL;
    match = quarn_find(regex, text, &error);
    check(match == NULL, "a match whose copy does not fit fails");
    check_error("find", error, "out of memory");
    quarn_free_error(error);
    check(quarn_find(regex, text, NULL) == NULL, "find without an error slot");

    if (setrlimit(RLIMIT_AS, &original) != 0) {
        printf("FAIL: restoring the limit\n");
        return 1;
    }
    match = quarn_find(regex, text, NULL);
    check(match != NULL && quarn_match_end(match) == 1, "find works again");
    quarn_free_match(match);
    large = quarn_compile("(a{10}){20}", NULL);
    check(large != NULL, "compile works again");

    quarn_free_regex(large);
    quarn_free_regex(regex);
    free(text);
    if (failures != 0) {
        printf("%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
