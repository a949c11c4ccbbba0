/*
 * quarn.h: the C interface of quarn, a regular-expression engine that never
 * backtracks.
 *
 * Compile a pattern once, then test or search any number of texts with it.
 * Two ways to search:
 *   - quarn_find and quarn_is_match take a NUL-terminated text and give the
 *     leftmost (then longest) match as a MatchHandle: its start, its end and
 *     its text, kept in a private copy.
 *   - quarn_search, quarn_find_all and quarn_replace take a buffer and its
 *     length (no NUL needed; a NUL byte is an ordinary character), report
 *     the whole match and its groups as byte ranges (quarn_span) in the
 *     caller's array, and copy nothing: quarn_search finds one match from a
 *     given offset, quarn_find_all walks every match, quarn_replace builds
 *     the text with each match replaced.
 * Patterns and texts are UTF-8; anything else is refused with an error,
 * never read as something else. The one exception is asked for by name:
 * quarn_find_all_unchecked leaves the check of the text to its caller.
 *
 * Positions are byte offsets into the searched text. They always fall on
 * character boundaries, so the bytes between start and end are exactly the
 * matched text, on ASCII and non-ASCII text alike.
 *
 * Groups. Groups are numbered from 1 in the order of their opening
 * parentheses; number 0 stands for the whole match. A group repeated by a
 * counted repetition takes one number per copy: "(a){2}" has groups 1 and 2.
 *
 * Ownership. Every handle and string returned by this library belongs to the
 * caller until it is handed back to its free function: quarn_free_regex,
 * quarn_free_match, quarn_free_matches, quarn_free_string (quarn_free_error
 * is the same function under a second name). The free functions accept
 * NULL. The exceptions are quarn_version's string and the group names of
 * quarn_group_name, which belong to the library and are never freed.
 *
 * Errors. The functions that compile, search or replace take an error slot
 * (char **), which may be NULL. Only when the call fails and the slot is not
 * NULL is a new message stored into it, to be released with
 * quarn_free_error; on success, and when a search simply finds nothing, the
 * slot is left untouched. So a caller that wants to tell "no match" from a
 * failure sets the slot to NULL before the call and looks at it afterwards
 * (quarn_search and quarn_matches_next also tell them apart by their result:
 * 0 and -1). A call that runs out of memory fails rather than ending the
 * process: it returns its failure value and stores the message "out of
 * memory" (released with quarn_free_error like any other).
 *
 * Threads. The library has no global state that calls share (each thread
 * keeps only the memory of a few freed match handles, to reuse). A
 * RegexHandle is never modified after quarn_compile: any number of threads
 * may search with it at once. A MatchHandle may be read by several threads
 * at once, and freed on any thread. A MatchesHandle is the state of one walk
 * and serves one thread at a time. Freeing a handle must not overlap any
 * other use of it.
 *
 * This header is valid C89 and C++.
 */
#ifndef QUARN_H
#define QUARN_H

#include <stddef.h>

/*
 * The version of this header, the same as quarn_version's string: a program
 * can test it when it is compiled (#if QUARN_VERSION_MINOR >= 2), and compare
 * it with quarn_version() to see which library it was loaded with.
 */
#define QUARN_VERSION_MAJOR 0
#define QUARN_VERSION_MINOR 1
#define QUARN_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A compiled pattern. Created by quarn_compile, released by quarn_free_regex.
 * Searching never changes it.
 */
typedef struct RegexHandle RegexHandle;

/*
 * One match: its start and end and a private copy of the matched text. It
 * refers neither to the RegexHandle that found it nor to the caller's input,
 * so both may be released while the match is still in use. Created by
 * quarn_find, released by quarn_free_match.
 */
typedef struct MatchHandle MatchHandle;

/*
 * Compiles `pattern` (NUL-terminated UTF-8). Returns a new RegexHandle, to be
 * released with quarn_free_regex, or NULL on failure with one of these
 * messages stored into *error (when error is not NULL):
 *   "pattern is null"
 *   "pattern is not valid UTF-8"
 *   the text of the pattern's error, e.g.
 *     "parse error: expected RightParen, found EOF"
 *   "panic during regex compilation" (an internal fault of the library)
 *   "out of memory"
 */
RegexHandle *quarn_compile(const char *pattern, char **error);

/*
 * Searches `input` (NUL-terminated UTF-8) for the leftmost match of `regex`.
 * Returns a new MatchHandle, to be released with quarn_free_match, or NULL
 * when there is no match (the error slot is not touched) or on failure, with
 * one of these messages stored into *error (when error is not NULL):
 *   "invalid handle or input"   (regex or input is NULL)
 *   "input is not valid UTF-8"
 *   "panic during regex find"   (an internal fault of the library)
 *   "out of memory"
 */
MatchHandle *quarn_find(const RegexHandle *regex, const char *input, char **error);

/*
 * Returns 1 when `regex` matches somewhere in `input` (NUL-terminated UTF-8),
 * otherwise 0. Also 0, without any message, when regex or input is NULL,
 * when input is not valid UTF-8 and on any failure.
 */
int quarn_is_match(const RegexHandle *regex, const char *input);

/*
 * The byte offset at which the match starts, or -1 when match is NULL.
 * Offsets of 2^31 and beyond are not representable here.
 */
int quarn_match_start(const MatchHandle *match);

/*
 * The byte offset just past the end of the match, or -1 when match is NULL.
 * An empty match has end == start.
 */
int quarn_match_end(const MatchHandle *match);

/*
 * A new NUL-terminated copy of the matched text (the input's bytes from start
 * to end; an empty match gives an empty string, which must still be freed),
 * to be released with quarn_free_string. NULL when match is NULL or when
 * memory runs out.
 */
char *quarn_match_text(const MatchHandle *match);

/* Releases a RegexHandle and its compiled pattern. NULL is ignored. */
void quarn_free_regex(RegexHandle *regex);

/* Releases a MatchHandle and its copy of the matched text. NULL is ignored. */
void quarn_free_match(MatchHandle *match);

/*
 * Releases a string returned by this library (a match text, an error
 * message, the result of quarn_replace). NULL is ignored. Anything else
 * (quarn_version's string, a group name, a string of the caller's own, a
 * string already freed) must not be passed.
 */
void quarn_free_string(char *s);

/* The same function as quarn_free_string, under the name for error slots. */
void quarn_free_error(char *s);

/*
 * The library's version, "0.1.0" (QUARN_VERSION_MAJOR, _MINOR and _PATCH): a
 * static string, always the same pointer.
 */
const char *quarn_version(void);

/*
 * Groups of a compiled pattern.
 *
 * quarn_group_count: the number of spans a match of `regex` has, the whole
 * match and every group: 1 + the number of groups ("(a)(?<y>b)" gives 3),
 * so an array of that many quarn_span receives all of them. 0 when regex is
 * NULL.
 *
 * quarn_group_index: the number of the group named `name` (NUL-terminated
 * UTF-8), or -1 when no group has that name, or regex or name is NULL. When
 * a named group is repeated ("(?<y>b){2}"), the name stands for the last
 * copy, as it does in replacement templates.
 *
 * quarn_group_name: the name of group number `group`, or NULL when that
 * group has no name, there is no such group (0 included), or regex is NULL.
 * The string belongs to the regex and lives until quarn_free_regex; it is
 * not to be freed. To list every name:
 *     for (i = 1; i < quarn_group_count(re); i++)
 *         if ((name = quarn_group_name(re, i)) != NULL) ...
 */
size_t quarn_group_count(const RegexHandle *regex);
long quarn_group_index(const RegexHandle *regex, const char *name);
const char *quarn_group_name(const RegexHandle *regex, size_t group);

/*
 * A byte range [start, end) of the searched text: the whole match or one
 * group. A group that took no part in the match is -1, -1.
 */
typedef struct quarn_span {
    ptrdiff_t start;
    ptrdiff_t end;
} quarn_span;

/*
 * Searches the bytes [0, length) of `input` for the leftmost-longest match of
 * `regex` that starts at or after byte offset `start`. The text before
 * `start` stays visible: "^" does not hold at `start` unless it holds there
 * in the whole text, and "\b" and lookbehind see the bytes before it. Input
 * may be NULL when length is 0.
 *
 * Returns 1 when a match is found, 0 when there is none, -1 on failure. On a
 * match, spans[0] is the whole match and spans[i] group i, for every
 * i < nspans (a number beyond the pattern's groups gives -1, -1); only the
 * spans asked for are computed, and nspans = 1 (or 0, with spans NULL) costs
 * no work for groups. On 0 and -1 the spans are not written. Nothing is
 * allocated for the caller and nothing must be freed after a success.
 *
 * Failures, with the message stored into *error (when error is not NULL):
 *   "invalid handle or input"   (regex is NULL, or input is NULL and
 *                                length is not 0)
 *   "spans is null"             (spans is NULL and nspans is not 0)
 *   "input is too long"         (length beyond PTRDIFF_MAX: no span could
 *                                hold its offsets)
 *   "input is not valid UTF-8"
 *   "start is past the end of the input"
 *   "start is not on a character boundary"
 *   "panic during regex find"   (an internal fault of the library)
 *   "out of memory"
 *
 * Cost. Each call checks that the whole buffer is UTF-8, since the search
 * may read any of it (lookbehind reads before `start`): one pass over the
 * input, at the speed of a memory scan on ASCII. That suits searching a text
 * once or a few times. To visit every match, use quarn_find_all, which
 * checks once and keeps what the engine learnt about the text from one
 * match to the next; calling quarn_search again from each match's end costs
 * a pass per match.
 */
int quarn_search(const RegexHandle *regex, const char *input, size_t length, size_t start,
                 quarn_span *spans, size_t nspans, char **error);

/*
 * A walk over every match of one text, in increasing order of start, the
 * matches not overlapping. After a non-empty match the next search begins
 * at its end (an empty match right there is reported: "a*" on "aa" gives
 * 0..2, then 2..2); after an empty match it begins one character further on.
 * Created by quarn_find_all, advanced by quarn_matches_next, released by
 * quarn_free_matches.
 *
 * The handle borrows the RegexHandle and the caller's buffer: both must stay
 * alive, and the buffer unchanged, until the handle is freed. A walk over n
 * bytes checks them once, copies nothing, and costs one pass over the text
 * plus the work of each match.
 */
typedef struct MatchesHandle MatchesHandle;

/*
 * Starts a walk over the bytes [0, length) of `input` (which may be NULL
 * when length is 0). `nspans` is the largest number of spans any quarn_matches_next call
 * of this walk will ask for: 1 (or 0) means the whole match only, and then
 * no work for groups is done at all. Returns a new MatchesHandle, or NULL on
 * failure with the message stored into *error (when error is not NULL):
 *   "invalid handle or input", "input is too long",
 *   "input is not valid UTF-8", "panic during regex find", "out of memory"
 *   (as for quarn_search).
 */
MatchesHandle *quarn_find_all(const RegexHandle *regex, const char *input, size_t length,
                              size_t nspans, char **error);

/*
 * quarn_find_all without its check of the text's bytes: the caller vouches
 * that the bytes [0, length) of `input` are valid UTF-8 (it has checked
 * them itself, or produced them). Everything else is as for quarn_find_all:
 * the same walk, the same matches, the same messages except that "input is
 * not valid UTF-8" is never given.
 *
 * Use it when the check would be most of the cost: quarn_find_all reads the
 * whole buffer once to check it before the first match, while a search for
 * a literal moves through text at the speed of a memory scan, and some
 * patterns ("abc$") need only the text's end.
 *
 * Bytes that are not valid UTF-8 after all are the caller's error, but not
 * an unsafe one: the walk reads no byte outside [0, length), writes nothing
 * but the caller's spans, and ends; every span it reports lies inside
 * [0, length] with start <= end. What it reports on such bytes (which
 * matches, or a failure "panic during regex find") is not specified.
 */
MatchesHandle *quarn_find_all_unchecked(const RegexHandle *regex, const char *input, size_t length,
                                        size_t nspans, char **error);

/*
 * The next match of the walk. Returns 1 and fills spans[0 .. nspans) as
 * quarn_search does, 0 when there are no more matches (and on every call
 * after that), or -1 on failure, with the message stored into *error (when
 * error is not NULL):
 *   "invalid handle or input"   (matches is NULL)
 *   "spans is null"             (spans is NULL and nspans is not 0)
 *   "nspans exceeds the walk's" (nspans is larger than the nspans given to
 *                                quarn_find_all)
 *   "panic during regex find", "out of memory"
 * After a fault or running out of memory the walk cannot go on: every later
 * call fails in the same way. Bad arguments leave the walk where it was.
 */
int quarn_matches_next(MatchesHandle *matches, quarn_span *spans, size_t nspans, char **error);

/* Releases a MatchesHandle (not the regex or the text it walks). NULL is ignored. */
void quarn_free_matches(MatchesHandle *matches);

/* A count for quarn_replace: every match. */
#define QUARN_REPLACE_ALL ((size_t)-1)

/*
 * Replaces the first `count` matches of `regex` in the bytes [0, length) of
 * `input` (which may be NULL when length is 0), those that quarn_find_all
 * would report, with the expansion of the template `replacement`
 * (NUL-terminated UTF-8), and leaves the text between them as it is. count = 0 replaces nothing;
 * QUARN_REPLACE_ALL, or any count at least the number of matches, replaces
 * them all.
 *
 * In the template a backslash starts a reference: "\1" or "\12" a group by
 * number, "\0", "\G" or "\g{0}" the whole match, "\g{12}" or "\g{name}"
 * a group by number or name; before any other character it stands for that
 * character ("\\" is one backslash). "$" is plain text. A group that does
 * not exist or took no part inserts nothing.
 *
 * Returns 0 and stores into *output a new buffer holding the result, to be
 * released with quarn_free_string, and its length in bytes into
 * *output_length when that is not NULL. The buffer has a NUL after its last
 * byte, so a result without NUL bytes is also a C string. Returns -1 on
 * failure, leaving *output and *output_length untouched, with the message
 * stored into *error (when error is not NULL):
 *   "invalid handle or input"   (regex is NULL, input is NULL and length is
 *                                not 0, or output is NULL)
 *   "replacement is null"
 *   "input is too long", "input is not valid UTF-8"
 *   "replacement is not valid UTF-8"
 *   "panic during regex replace" (an internal fault of the library)
 *   "out of memory"
 */
int quarn_replace(const RegexHandle *regex, const char *input, size_t length,
                  const char *replacement, size_t count, char **output, size_t *output_length,
                  char **error);

/*
 * Interruptible searches. quarn_find and quarn_is_match run to the end once
 * begun; these two take a stop function, which the search calls with `data`
 * on the calling thread at bounded intervals of its work (about every 64 KB
 * of text, or every 65536 steps of the slower engines). When it returns
 * nonzero the search ends at once and fails with "search interrupted"; the
 * regex is left as it was, and later searches with it work as before. A
 * NULL stop function is never called.
 *
 * quarn_find_interruptible returns what quarn_find returns, with the same
 * messages, and NULL with "search interrupted" when stopped.
 * quarn_is_match_interruptible returns 1 or 0 as quarn_is_match does, or -1
 * on any failure, with the message stored into *error (when error is not
 * NULL): quarn_find's messages and "search interrupted".
 */
typedef int (*quarn_stop_fn)(void *data);
MatchHandle *quarn_find_interruptible(const RegexHandle *regex, const char *input, quarn_stop_fn stop,
                                      void *data, char **error);
int quarn_is_match_interruptible(const RegexHandle *regex, const char *input, quarn_stop_fn stop,
                                 void *data, char **error);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_H */
