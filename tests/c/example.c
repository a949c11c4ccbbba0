#include <stdio.h>
#include <quarn.h>

int main(void) {
    char *error = NULL;
    RegexHandle *re = quarn_compile("\\d+-\\d+", &error);
    if (!re) { fprintf(stderr, "%s\n", error); quarn_free_error(error); return 1; }
    MatchHandle *m = quarn_find(re, "café 12-34", NULL);
    if (m) {
        char *text = quarn_match_text(m);
        printf("%d..%d %s\n", quarn_match_start(m), quarn_match_end(m), text);
        quarn_free_string(text);
        quarn_free_match(m);
    }
    quarn_free_regex(re);
    return 0;
}
