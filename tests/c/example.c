#include <stdio.h>
#include <string.h>
#include <quarn.h>

int main(void) {
    const char *text = "café 12-34, 5-678";
    char *error = NULL;
    RegexHandle *re = quarn_compile("(?<from>\\d+)-(?<to>\\d+)", &error);
    if (!re) { fprintf(stderr, "%s\n", error); quarn_free_error(error); return 1; }

    /* The leftmost match, as a handle with its own copy of the text. */
    MatchHandle *m = quarn_find(re, text, NULL);
    if (m) {
        char *matched = quarn_match_text(m);
        printf("%d..%d %s\n", quarn_match_start(m), quarn_match_end(m), matched);
        quarn_free_string(matched);
        quarn_free_match(m);
    }

    /* Every match with its groups, as byte ranges of the caller's buffer. */
    quarn_span spans[3]; /* the whole match and the two groups */
    MatchesHandle *all = quarn_find_all(re, text, strlen(text), 3, NULL);
    while (quarn_matches_next(all, spans, 3, NULL) == 1) {
        printf("%ld..%ld", (long)spans[0].start, (long)spans[0].end);
        for (size_t i = 1; i < 3; i++)
            printf(" %s=%.*s", quarn_group_name(re, i), (int)(spans[i].end - spans[i].start),
                   text + spans[i].start);
        printf("\n");
    }
    quarn_free_matches(all);
    quarn_free_regex(re);
    return 0;
}
