// The module quarn_re: its definition, the module functions, the bounded
// cache of compiled patterns behind them, and escape(). A module function
// takes its pattern as a str or a Pattern, finds the Pattern in the cache
// (compiling and storing it on a miss) and runs the same operation as the
// Pattern method. The cache is a dict in the module's state, keyed by the
// exact pattern str; when it holds kCacheSize patterns the oldest entry
// makes room, so a program cycling through many patterns stays bounded.

#include <Python.h>

#include <string>

#include "re_types.h"

namespace quarn::python::re {
namespace {

// The module docstring below also states this number, so the two have to change together.
constexpr Py_ssize_t kCacheSize = 512;

// A plain struct with a raw pointer, because the interpreter allocates this memory zeroed and runs
// no constructor or destructor on it. The reference is owned by hand: exec_module stores it and
// clear drops it.
struct ModuleState {
    PyObject* cache;  // dict: exact str -> Pattern
};

// Dereferences without a null test, which is right once the module has been executed. traverse and
// clear can run outside that time and make their own test.
ModuleState& state(PyObject* module) { return *static_cast<ModuleState*>(PyModule_GetState(module)); }

// The Pattern for `pattern`, a str or a Pattern (returned as it is); a new
// reference, so an entry evicted meanwhile stays alive for the caller.
PyRef cached(const char* function, PyObject* module, PyObject* pattern) {
    // A Pattern passes straight through and is not stored, so it takes no room in the cache.
    if (PyObject_TypeCheck(pattern, pattern_type())) return PyRef::borrow(pattern);
    if (!PyUnicode_Check(pattern)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 'pattern' must be str or Pattern, not %.200s",
                     function, Py_TYPE(pattern)->tp_name);
        throw PythonErrorSet{};
    }
    PyObject* cache = state(module).cache;
    // An instance of a str subclass is copied to an exact str first. The subclass could define its
    // own hash or equality, which must not decide what the cache finds, and the cache would
    // otherwise keep the instance alive.
    PyRef key = PyUnicode_CheckExact(pattern) ? PyRef::borrow(pattern)
                                              : PyRef::steal(PyUnicode_FromObject(pattern));
    PyObject* hit = PyDict_GetItemWithError(cache, key.get());  // borrowed
    // The borrowed result becomes an owned one at once, before other code can run and remove the
    // entry.
    if (hit != nullptr) return PyRef::borrow(hit);
    if (PyErr_Occurred() != nullptr) throw PythonErrorSet{};
    // Compiling comes before making room, so an invalid pattern raises here and costs no other
    // pattern its place.
    PyRef compiled = compile_pattern(key.get());
    // A dict walks in insertion order, so the first entry is the one stored longest ago. A hit
    // does not move its entry, so a pattern in frequent use is dropped in its turn too. With 512
    // entries one goes, leaving 511, and the new one makes 512 again.
    if (PyDict_GET_SIZE(cache) >= kCacheSize) {
        Py_ssize_t pos = 0;
        PyObject* oldest = nullptr;
        PyObject* value = nullptr;
        if (PyDict_Next(cache, &pos, &oldest, &value)) {
            // The key from PyDict_Next is borrowed from the dict itself. Holding a reference keeps
            // it alive while its own entry is being deleted.
            PyRef doomed = PyRef::borrow(oldest);
            ok(PyDict_DelItem(cache, doomed.get()));
        }
    }
    ok(PyDict_SetItem(cache, key.get(), compiled.get()));
    return compiled;
}

// The name is the one that error messages show, and the trailing number, where there is one,
// counts the required arguments: split needs two of its three, sub and subn three of their four.
// An argument left out arrives as null.
constexpr Signature<1> kCompile{"compile", {"pattern"}};
constexpr Signature<2> kSearch{"search", {"pattern", "string"}};
constexpr Signature<2> kMatch{"match", {"pattern", "string"}};
constexpr Signature<2> kFullmatch{"fullmatch", {"pattern", "string"}};
constexpr Signature<2> kFinditer{"finditer", {"pattern", "string"}};
constexpr Signature<2> kFindall{"findall", {"pattern", "string"}};
constexpr Signature<3> kSplit{"split", {"pattern", "string", "maxsplit"}, 2};
constexpr Signature<4> kSub{"sub", {"pattern", "repl", "string", "count"}, 3};
constexpr Signature<4> kSubn{"subn", {"pattern", "repl", "string", "count"}, 3};
constexpr Signature<1> kEscape{"escape", {"pattern"}};

PyObject* fn_compile(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [pattern] = match_arguments(kCompile, args, nargs, kwnames);
        return cached(kCompile.function, module, pattern).release();
    });
}

// One body for search, match and fullmatch, which differ in the anchor and in the name used for
// errors. The signature is a template argument because a method table entry is a bare function
// pointer and has no place to carry it.
template <const Signature<2>& sig, Anchor anchor>
PyObject* fn_search(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [pattern, string] = match_arguments(sig, args, nargs, kwnames);
        // `p` owns a reference for the whole call, so the Pattern survives even if its cache entry
        // is evicted or purged before the search ends.
        PyRef p = cached(sig.function, module, pattern);
        return pattern_search(sig.function, p.get(), anchor, string, nullptr, nullptr).release();
    });
}

PyObject* fn_finditer(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [pattern, string] = match_arguments(kFinditer, args, nargs, kwnames);
        PyRef p = cached(kFinditer.function, module, pattern);
        // The two nulls stand for pos and endpos, which the module functions do not offer. The
        // iterator holds its own reference to the Pattern, so dropping `p` on return does not end
        // it.
        return pattern_finditer(kFinditer.function, p.get(), string, nullptr, nullptr).release();
    });
}

PyObject* fn_findall(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [pattern, string] = match_arguments(kFindall, args, nargs, kwnames);
        PyRef p = cached(kFindall.function, module, pattern);
        return pattern_findall(kFindall.function, p.get(), string, nullptr, nullptr).release();
    });
}

// maxsplit is passed on as received, null when it was left out, so its default is settled in
// pattern_split, as for the method.
PyObject* fn_split(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [pattern, string, maxsplit] = match_arguments(kSplit, args, nargs, kwnames);
        PyRef p = cached(kSplit.function, module, pattern);
        return pattern_split(kSplit.function, p.get(), string, maxsplit).release();
    });
}

// Serves sub and subn, with with_count choosing between the new string alone and the pair with the
// number of replacements. repl may be a Python function that itself calls this module, even
// purge(), so the owned reference in `p` is what keeps the running Pattern alive.
template <const Signature<4>& sig, bool with_count>
PyObject* fn_sub(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [pattern, repl, string, count] = match_arguments(sig, args, nargs, kwnames);
        PyRef p = cached(sig.function, module, pattern);
        return pattern_sub(sig.function, p.get(), repl, string, count, with_count).release();
    });
}

// The characters that mean something outside a class, and the four that
// must always be escaped; a backslash before any of them stands for it.
// Letters and digits are left alone: after a backslash they mean classes,
// boundaries and backreferences.
constexpr std::string_view kSpecial = "\\.^$|?*+()[]{}:,";

// Works on single bytes of UTF-8. The special characters are all ASCII, and each byte of a longer
// character is 0x80 or above, so a backslash cannot land inside a character. "a.b" becomes a\.b,
// and "é" stays as it is.
PyObject* fn_escape(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [pattern] = match_arguments(kEscape, args, nargs, kwnames);
        const Text text = text_argument(kEscape.function, "pattern", pattern);
        std::string out;
        // The worst case is a text made of special characters alone, where each byte becomes two:
        // "..." needs 6. Reserving that much up front means the string does not grow during the
        // loop.
        out.reserve(text.utf8.size() * 2);
        for (const char c : text.utf8) {
            if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
            out.push_back(c);
        }
        return str_from(out).release();
    });
}

// Empties the dict but keeps it, so the next call can store into it directly. Patterns that
// callers or running searches still hold live on through their own references.
PyObject* fn_purge(PyObject* module, PyObject*) {
    PyDict_Clear(state(module).cache);
    Py_RETURN_NONE;
}

// The three fn_search entries and the two fn_sub entries are separate instantiations, each tied to
// its signature; the name in the table and the one in that signature should agree, as errors quote
// the latter.
PyMethodDef functions[] = {
    {"compile", as_pycfunction(fn_compile), METH_FASTCALL | METH_KEYWORDS,
     "compile(pattern)\n--\n\n"
     "The Pattern for a pattern in quarn's dialect (a Pattern is returned as it\n"
     "is). ValueError, with the engine's message, when the pattern is invalid.\n"
     "Compiled patterns are cached, like those of the other functions."},
    {"search", as_pycfunction(fn_search<kSearch, Anchor::Search>), METH_FASTCALL | METH_KEYWORDS,
     "search(pattern, string)\n--\n\nThe leftmost-longest match in string, or None."},
    {"match", as_pycfunction(fn_search<kMatch, Anchor::Match>), METH_FASTCALL | METH_KEYWORDS,
     "match(pattern, string)\n--\n\nThe longest match at the start of string, or None."},
    {"fullmatch", as_pycfunction(fn_search<kFullmatch, Anchor::Full>), METH_FASTCALL | METH_KEYWORDS,
     "fullmatch(pattern, string)\n--\n\nThe match that spans the whole of string, or None."},
    {"finditer", as_pycfunction(fn_finditer), METH_FASTCALL | METH_KEYWORDS,
     "finditer(pattern, string)\n--\n\n"
     "An iterator over the non-overlapping matches, found one at a time."},
    {"findall", as_pycfunction(fn_findall), METH_FASTCALL | METH_KEYWORDS,
     "findall(pattern, string)\n--\n\n"
     "A list of the matched strs (no group), the group 1 texts (one group) or\n"
     "tuples of group texts (several); '' for a group that took no part."},
    {"split", as_pycfunction(fn_split), METH_FASTCALL | METH_KEYWORDS,
     "split(pattern, string, maxsplit=0)\n--\n\n"
     "string split at the matches, with the groups' texts between the pieces."},
    {"sub", as_pycfunction(fn_sub<kSub, false>), METH_FASTCALL | METH_KEYWORDS,
     "sub(pattern, repl, string, count=0)\n--\n\n"
     "string with its first count matches (all when 0) replaced by repl, a\n"
     "template or a function of the Match (see Pattern.sub)."},
    {"subn", as_pycfunction(fn_sub<kSubn, true>), METH_FASTCALL | METH_KEYWORDS,
     "subn(pattern, repl, string, count=0)\n--\n\n"
     "The pair (new string, number of replacements made)."},
    {"escape", as_pycfunction(fn_escape), METH_FASTCALL | METH_KEYWORDS,
     "escape(pattern)\n--\n\n"
     "A pattern that matches the given text literally: a backslash before\n"
     "each of \\ . ^ $ | ? * + ( ) [ ] { } : , and nothing else changed."},
    {"purge", fn_purge, METH_NOARGS, "purge()\n--\n\nEmpty the cache of compiled patterns."},
    {nullptr, nullptr, 0, nullptr},
};

// Runs once for each module object, so each has a cache of its own. The cache comes first because
// the functions rely on it. Making the iterator type here, though it is not added to the module,
// brings a failure out at import instead of at the first finditer.
int exec_module(PyObject* module) {
    return guarded<int>(-1, [&] {
        state(module).cache = PyRef::steal(PyDict_New()).release();
        // PyModule_AddObjectRef adds a reference of its own and does not take the caller's, so the
        // pointer kept by pattern_type() stays valid after the module is gone.
        ok(PyModule_AddObjectRef(module, "Pattern", reinterpret_cast<PyObject*>(pattern_type())));
        ok(PyModule_AddObjectRef(module, "Match", reinterpret_cast<PyObject*>(match_type())));
        // This is ValueError itself and not a subclass, so an except clause for quarn_re.error
        // also catches a ValueError from any other source.
        ok(PyModule_AddObjectRef(module, "error", PyExc_ValueError));
        (void)iterator_type();
        return 0;
    });
}

// Shows the cache to the garbage collector, which could not otherwise free a cycle that runs
// through it. The state may still be null, as the collector can visit a module before its state is
// allocated. Py_VISIT returns from this function early when the visitor reports a nonzero result.
int traverse(PyObject* module, visitproc visit, void* arg) {
    ModuleState* s = static_cast<ModuleState*>(PyModule_GetState(module));
    if (s != nullptr) Py_VISIT(s->cache);
    return 0;
}

int clear(PyObject* module) {
    ModuleState* s = static_cast<ModuleState*>(PyModule_GetState(module));
    // Py_CLEAR sets the field to null before dropping the reference, so code that runs while the
    // dict is freed does not meet a dying pointer, and a second call does nothing.
    if (s != nullptr) Py_CLEAR(s->cache);
    return 0;
}

// A module can be freed without the collector having cleared it, so the cache is dropped here as
// well. After an earlier clear this finds null and has no effect.
void free_module(void* module) { (void)clear(static_cast<PyObject*>(module)); }

// Setup is given as an exec slot and not done in the init function, so the interpreter creates the
// module object first and then calls exec_module on it.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#ifdef Py_mod_multiple_interpreters
    // As in quarn: the type objects are made once per process and shared.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_SUPPORTED},
#endif
    // No Py_mod_gil slot: a MatchIterator changes as it is advanced, and
    // nothing serialises two threads advancing one, so a build without the
    // interpreter lock keeps it for this module.
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "quarn_re",
    "The standard library's regular-expression interface over quarn's engine.\n"
    "\n"
    "compile, search, match, fullmatch, finditer, findall, split, sub, subn and\n"
    "escape work as their namesakes in the standard library, with these rules:\n"
    "\n"
    "- Patterns are written in quarn's dialect. (?:...) or (@:...) group\n"
    "  without capturing; (?<name>...), (?P<name>...) or (name:...) name a\n"
    "  group; (>:...) and (>~:...) are lookahead, (<:...) and (<~:...)\n"
    "  lookbehind of any length; \\1, \\g{-1} and \\g{name} are backreferences;\n"
    "  (?i:...) and (@ms:...) set flags for the whole pattern. { } : , must be\n"
    "  escaped to be matched, a backslash before any other character that is\n"
    "  no class or boundary stands for it (\\n is the letter n), and forms of\n"
    "  other dialects such as (?=...) or (?i) are errors (ValueError).\n"
    "- Matches are leftmost, then longest: of the matches that start first, the\n"
    "  longest is reported. Lazy repetition changes which text groups capture,\n"
    "  never where a match ends.\n"
    "- Replacement templates are quarn's: \\1 or \\g{1} a group by number,\n"
    "  \\g{name} by name, \\G or \\0 the whole match; a missing group inserts\n"
    "  nothing. repl may also be a function of the Match.\n"
    "- There are no flags arguments; patterns carry their own inline flags.\n"
    "\n"
    "Positions are str indices. Module functions keep the last 512 patterns\n"
    "they compiled; purge() empties that cache. Ctrl-C stops a long search\n"
    "with KeyboardInterrupt (a finditer iterator's, in the next() that runs it).",
    sizeof(ModuleState),
    functions,
    slots,
    traverse,
    clear,
    free_module,
};

}  // namespace
}  // namespace quarn::python::re

// The import system looks this function up by name, so the part after PyInit_ must match the
// module's name. It hands back the definition alone; no cache or type has been made at this point.
PyMODINIT_FUNC PyInit_quarn_re() { return PyModuleDef_Init(&quarn::python::re::definition); }
