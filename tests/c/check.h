/*
 * The checks the C test programs share: each prints one line when it fails
 * and counts the failure; finish() reports the count as the exit status.
 * Inline, so that a program using only some of them builds without
 * warnings.
 */
#ifndef QUARN_TEST_CHECK_H
#define QUARN_TEST_CHECK_H

#include <stdio.h>
#include <string.h>

static int failures = 0;

static inline void check(int holds, const char *what) {
    if (!holds) {
        printf("FAIL: %s\n", what);
        failures++;
    }
}

static inline void check_long(const char *what, long got, long want) {
    if (got != want) {
        printf("FAIL: %s: got %ld, want %ld\n", what, got, want);
        failures++;
    }
}

static inline void check_string(const char *what, const char *got, const char *want) {
    if (got == NULL || strcmp(got, want) != 0) {
        printf("FAIL: %s: got %s%s%s, want \"%s\"\n", what, got ? "\"" : "", got ? got : "NULL",
               got ? "\"" : "", want);
        failures++;
    }
}

static inline int finish(void) {
    if (failures != 0) {
        printf("%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}

#endif
