/*
 * quarn.h: the C interface of quarn, a regular-expression engine that never
 * backtracks.
 *
 * Compile a pattern once, then test or search any number of texts with it and
 * read the leftmost (then longest) match: its start, its end and its text.
 * Patterns and texts are NUL-terminated UTF-8; anything else is refused with
 * an error, never read as something else.
 *
 * Positions are byte offsets into the searched text. They always fall on
 * character boundaries, so the bytes between start and end are exactly the
 * matched text, on ASCII and non-ASCII text alike.
 *
 * Ownership. Every handle and string returned by this library belongs to the
 * caller until it is handed back to its free function: quarn_free_regex,
 * quarn_free_match, quarn_free_string (quarn_free_error is the same function
 * under a second name). The free functions accept NULL. The one exception is
 * quarn_version, whose string is static and never freed.
 *
 * Errors. quarn_compile and quarn_find take an error slot (char **), which
 * may be NULL. Only when the call fails and the slot is not NULL is a new
 * message stored into it, to be released with quarn_free_error; on success,
 * and when quarn_find simply finds nothing, the slot is left untouched. So a
 * caller that wants to tell "no match" from a failure sets the slot to NULL
 * before the call and looks at it afterwards. A call that runs out of memory
 * fails rather than ending the process: it returns its failure value and
 * stores the message "out of memory" (released with quarn_free_error like
 * any other).
 *
 * Threads. The library has no global state. A RegexHandle is never modified
 * after quarn_compile: any number of threads may search with it at once. A
 * MatchHandle may be read by several threads at once. Freeing a handle must
 * not overlap any other use of it.
 *
 * This header is valid C89 and C++.
 */
#ifndef QUARN_H
#define QUARN_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A compiled pattern. Created by quarn_compile, released by quarn_free_regex.
 * Searching never changes it.
 */
typedef struct RegexHandle RegexHandle;

/*
 * One match: its start and end and a private copy of the searched text. It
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

/* Releases a MatchHandle and its copy of the text. NULL is ignored. */
void quarn_free_match(MatchHandle *match);

/*
 * Releases a string returned by this library (a match text or an error
 * message). NULL is ignored. Anything else (quarn_version's string, a string
 * of the caller's own, a string already freed) must not be passed.
 */
void quarn_free_string(char *s);

/* The same function as quarn_free_string, under the name for error slots. */
void quarn_free_error(char *s);

/* The library's version, "0.1.0": a static string, always the same pointer. */
const char *quarn_version(void);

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
