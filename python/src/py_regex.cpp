// The Python class Regex: construction from a pattern and the five search
// methods, each a thin adapter from converted arguments to a PyRegex
// operation; a repr, and pickling and copying through copyreg. The type is immutable and cannot be subclassed; an instance
// holds the compiled pattern by value and refers to no Python object.

#include "py_regex.h"

#include <new>
#include <utility>
#include <vector>

#include "replace/replace.h"
#include "signals.h"

namespace quarn::python {
namespace {

// Instance layout. ob_base must stay first, because a PyObject* is cast to this struct and back.
// Python's allocator runs no C++ constructors or destructors, so wrap_regex builds `value` in
// place and dealloc destroys it by hand.
struct RegexObject {
    PyObject ob_base;
    PyRegex value;
};

// Casts without checking the type, so the caller must already know that self is a Regex;
// reduce_regex tests for that first. The reference is valid only while the object lives.
const PyRegex& self_regex(PyObject* self) { return reinterpret_cast<RegexObject*>(self)->value; }

// The source the matches of one search share for their groups; none when
// the pattern has no groups to place.
SourceRef source_for(PyObject* owner, const Regex& regex, const Text& string) {
    // Group 0, the whole match, is counted too: `a+` has a count of 1 and gets no source, `(a)(b)`
    // has 3 and gets one.
    if (regex.nfa().group_count <= 1) return {};
    return SourceRef(owner, regex, string.object, string.utf8, string.ascii);
}

// The size is in UTF-8 bytes, not characters, and the limit is inclusive: a text of exactly
// kDetachBytes is searched detached.
bool detach_for(const Text& text) { return text.utf8.size() >= kDetachBytes; }

// How many matches findall takes detached before it turns them into Match
// objects: enough that a thread rarely waits for the interpreter, few
// enough that the core matches waiting for conversion stay a small buffer.
constexpr std::size_t kBatch = 256;

// Takes references to Python objects, so callers run it only once their detached scope has closed.
// The walker starts at offset 0: in "éa", a match of `a` at bytes 2 to 3 becomes str indices 1 to
// 2, since é takes two bytes.
std::optional<PyMatch> to_py_match(PyObject* owner, const Regex& regex,
                                   const std::optional<Match>& m, const Text& string) {
    if (!m) return std::nullopt;
    CharPositions positions(string.utf8, string.ascii);
    return PyMatch::new_(*m, PyRef::borrow(string.object), positions,
                         source_for(owner, regex, string));
}

PyObject* to_python(std::optional<PyMatch> m) {
    if (!m) return PyRef::borrow(Py_None).release();
    return wrap_match(std::move(*m)).release();
}

// The explicit length keeps any NUL characters inside the result.
PyObject* to_python(const std::string& utf8) {
    return PyRef::steal(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())))
        .release();
}

constexpr Signature<1> kNew{"Regex", {"pattern"}};
constexpr Signature<1> kMatch{"Regex.match_", {"string"}};
constexpr Signature<1> kSearch{"Regex.search", {"string"}};
constexpr Signature<1> kIsMatch{"Regex.is_match", {"string"}};
constexpr Signature<1> kFindall{"Regex.findall", {"string"}};
// The trailing 2 is the number of required arguments, so count may be left out.
constexpr Signature<3> kSub{"Regex.sub", {"repl", "string", "count"}, 2};

// Also the way back from a pickle, since the reducer names the class and its pattern. The pattern
// is compiled before wrap_regex allocates, so a bad pattern leaves no half-built instance behind.
PyObject* regex_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [pattern] = match_call_arguments(kNew, args, kwargs);
        const Text text = text_argument(kNew.function, "pattern", pattern);
        return wrap_regex(type, compile_or_raise(text.utf8)).release();
    });
}

PyObject* method_match(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [string] = match_arguments(kMatch, args, nargs, kwnames);
        // self serves twice: as the value to search with, and as the owner that the match's group
        // source refers to.
        return to_python(self_regex(self).match_(self, text_argument(kMatch.function, "string", string)));
    });
}

PyObject* method_search(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [string] = match_arguments(kSearch, args, nargs, kwnames);
        return to_python(self_regex(self).search(self, text_argument(kSearch.function, "string", string)));
    });
}

PyObject* method_is_match(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [string] = match_arguments(kIsMatch, args, nargs, kwnames);
        // No owner is passed, because a yes or no answer leaves no match behind that would need
        // the pattern later.
        const bool found =
            self_regex(self).is_match(text_argument(kIsMatch.function, "string", string));
        return PyRef::borrow(found ? Py_True : Py_False).release();
    });
}

PyObject* method_findall(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [string] = match_arguments(kFindall, args, nargs, kwnames);
        return self_regex(self).findall(self, text_argument(kFindall.function, "string", string)).release();
    });
}

PyObject* method_sub(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        // All three arguments are converted before PyRegex::sub parses the replacement, so a wrong
        // argument is reported ahead of a faulty replacement.
        const auto [repl, string, count] = match_arguments(kSub, args, nargs, kwnames);
        const Text r = text_argument(kSub.function, "repl", repl);
        const Text s = text_argument(kSub.function, "string", string);
        const auto n = count_argument(kSub.function, "count", count);
        return to_python(self_regex(self).sub(r.utf8, s, n));
    });
}

PyRef pattern_str(const PyRegex& r) {
    return PyRef::steal(
        PyUnicode_FromStringAndSize(r.pattern.data(), static_cast<Py_ssize_t>(r.pattern.size())));
}

PyObject* repr(PyObject* self) {
    return guarded<PyObject*>(nullptr, [&] {
        PyRef pattern = pattern_str(self_regex(self));
        // %R applies Python's own repr to the pattern, adding quotes and escapes: the pattern
        // `\d+` shows as quarn.Regex('\\d+').
        return PyRef::steal(PyUnicode_FromFormat("quarn.Regex(%R)", pattern.get())).release();
    });
}

// copyreg's reducer for Regex: (Regex, (pattern,)).
PyObject* reduce_regex(PyObject*, PyObject* regex) {
    return guarded<PyObject*>(nullptr, [&] {
        // The reducer is an ordinary callable that can be handed any object, and self_regex would
        // cast it blindly.
        if (!PyObject_TypeCheck(regex, regex_type())) {
            PyErr_Format(PyExc_TypeError, "cannot reduce a '%.200s' object as a quarn.Regex",
                         Py_TYPE(regex)->tp_name);
            throw PythonErrorSet{};
        }
        PyRef pattern = pattern_str(self_regex(regex));
        // "O" takes a new reference to each object, so `pattern` can still drop its own. Only the
        // pattern text is stored; loading compiles it again.
        return PyRef::steal(Py_BuildValue("(O(O))", reinterpret_cast<PyObject*>(Py_TYPE(regex)),
                                          pattern.get()))
            .release();
    });
}

// The function object keeps a pointer to this definition, so it needs static storage.
PyMethodDef reduce_def = {"_reduce_regex", reduce_regex, METH_O, nullptr};

void dealloc(PyObject* self) {
    // The type is read first because self is gone after tp_free. Each instance of a heap type owns
    // a reference to its type, which is given up last.
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<RegexObject*>(self)->value.~PyRegex();
    type->tp_free(self);
    Py_DECREF(type);
}

// as_pycfunction hides the real parameter lists from the compiler, so the flags must agree with
// the four-parameter functions above. Python reads the part of each doc string before "--" as the
// signature.
PyMethodDef methods[] = {
    {"match_", as_pycfunction(method_match), METH_FASTCALL | METH_KEYWORDS,
     "match_($self, string)\n--\n\nCheck if the pattern matches at the beginning of the string"},
    {"search", as_pycfunction(method_search), METH_FASTCALL | METH_KEYWORDS,
     "search($self, string)\n--\n\nSearch for a match anywhere in the string"},
    {"is_match", as_pycfunction(method_is_match), METH_FASTCALL | METH_KEYWORDS,
     "is_match($self, string)\n--\n\nCheck if the pattern matches the string"},
    {"findall", as_pycfunction(method_findall), METH_FASTCALL | METH_KEYWORDS,
     "findall($self, string)\n--\n\nFind all non-overlapping matches"},
    {"sub", as_pycfunction(method_sub), METH_FASTCALL | METH_KEYWORDS,
     "sub($self, repl, string, count=None)\n--\n\nReplace matches with a replacement string"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("Regex(pattern)\n--\n\nA compiled regex pattern")},
    {Py_tp_new, reinterpret_cast<void*>(regex_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

// tp_alloc takes the instance size from here, so it must cover the whole RegexObject that
// wrap_regex fills.
PyType_Spec type_spec = {
    "quarn.Regex",
    sizeof(RegexObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    slots,
};

}  // namespace

// Reports a bad pattern as a value and sets no Python exception; compile_or_raise does that. The
// text is copied because the view belongs to the caller, while repr and pickling need it for the
// object's whole life.
std::expected<PyRegex, RegexError> PyRegex::new_(std::string_view pattern) {
    auto regex = Regex::new_(pattern);
    if (!regex) return std::unexpected(std::move(regex.error()));
    return PyRegex{std::move(*regex), std::string(pattern)};
}

// Only the bounds are searched for; groups wait on the source. `m` is declared outside the inner
// block so that the thread is attached again before to_py_match touches Python objects.
std::optional<PyMatch> PyRegex::search(PyObject* owner, const Text& string) const {
    const SignalPolling signals;
    std::optional<Match> m;
    {
        DetachedThread detached(detach_for(string));
        m = regex.find(string.utf8, Want::Bounds);
    }
    return to_py_match(owner, regex, m, string);
}

std::optional<PyMatch> PyRegex::match_(PyObject* owner, const Text& string) const {
    // The leftmost match starts at 0 exactly when an attempt at 0 matches,
    // so one attempt answers what a full search would.
    const SignalPolling signals;
    std::optional<Match> m;
    {
        DetachedThread detached(detach_for(string));
        m = regex.match_at(string.utf8, 0, Want::Bounds);
    }
    return to_py_match(owner, regex, m, string);
}

bool PyRegex::is_match(const Text& string) const {
    const SignalPolling signals;
    // No inner block is needed, as the result is a plain bool. Locals die in reverse order, so the
    // thread reattaches before `signals` ends.
    DetachedThread detached(detach_for(string));
    return regex.is_match(string.utf8);
}

// Alternates between two phases: collect up to kBatch core matches detached, then turn them into
// Match objects attached. With 600 matches the batches hold 256, 256 and 88. With exactly 256, a
// second, empty round finds the end.
PyRef PyRegex::findall(PyObject* owner, const Text& string) const {
    const SignalPolling signals;
    PyRef list = PyRef::steal(PyList_New(0));
    // These three live across all batches: `matches` resumes where the last batch stopped,
    // `positions` goes on from the last converted offset instead of the start of the text, and
    // every Match shares the one source.
    Matches matches(regex, string.utf8, Want::Bounds);
    CharPositions positions(string.utf8, string.ascii);
    const SourceRef source = source_for(owner, regex, string);
    const bool detach = detach_for(string);
    std::vector<Match> batch;
    batch.reserve(kBatch);
    bool more = true;
    while (more) {
        batch.clear();
        {
            // Nothing in this scope may touch a Python object; it only advances the engine and
            // fills the vector.
            DetachedThread detached(detach);
            while (batch.size() < kBatch) {
                std::optional<Match> m = matches.next();
                if (!m) {
                    // Ends the outer loop only after the matches already in this batch have been
                    // converted below.
                    more = false;
                    break;
                }
                batch.push_back(std::move(*m));
            }
        }
        for (const Match& m : batch) {
            PyRef object = wrap_match(PyMatch::new_(m, PyRef::borrow(string.object), positions, source));
            // The list takes its own reference, so `object` can release its one at the end of each
            // turn.
            ok(PyList_Append(list.get(), object.get()));
        }
    }
    return list;
}

std::string PyRegex::sub(std::string_view repl, const Text& string,
                         std::optional<std::uint64_t> count) const {
    // Parsed once, before detaching, then used for the whole substitution. The result is a
    // std::string, so it can be built detached; the caller makes the str after this function has
    // returned.
    const Replacement replacement = Replacement::parse(repl);
    const SignalPolling signals;
    DetachedThread detached(detach_for(string));
    return substitute(regex, replacement, string.utf8, count);
}

PyTypeObject* regex_type() {
    // Created once, on the first call, and never released. A failed creation is not retried: the
    // pointer stays null and each later call raises.
    static PyObject* type = PyType_FromSpec(&type_spec);
    if (type == nullptr) {
        // The first failing call still has the exception from PyType_FromSpec set, and replacing
        // it would hide the cause.
        if (PyErr_Occurred() == nullptr)
            PyErr_SetString(PyExc_SystemError, "quarn: the Regex type could not be created");
        throw PythonErrorSet{};
    }
    return reinterpret_cast<PyTypeObject*>(type);
}

PyRef wrap_regex(PyTypeObject* type, PyRegex value) {
    PyRef object = PyRef::steal(type->tp_alloc(type, 0));
    // Until this line the memory holds no PyRegex, yet releasing `object` would run its
    // destructor, so no step that can fail belongs between the allocation and here.
    new (&reinterpret_cast<RegexObject*>(object.get())->value) PyRegex(std::move(value));
    return object;
}

const PyRegex& regex_value(PyObject* regex) { return self_regex(regex); }

PyRegex compile_or_raise(std::string_view pattern) {
    auto compiled = PyRegex::new_(pattern);
    // The dereference below relies on raise_regex_error leaving by an exception.
    if (!compiled) raise_regex_error(compiled.error());
    return std::move(*compiled);
}

// Fills copyreg's table, which both pickle and copy consult. Pickle stores the class by name, so
// loading needs the "Regex" attribute that exec_module adds to the module.
void register_regex_pickling() {
    PyRef copyreg = PyRef::steal(PyImport_ImportModule("copyreg"));
    PyRef reducer = PyRef::steal(PyCFunction_NewEx(&reduce_def, nullptr, nullptr));
    PyRef done = PyRef::steal(PyObject_CallMethod(copyreg.get(), "pickle", "OO",
                                                  reinterpret_cast<PyObject*>(regex_type()),
                                                  reducer.get()));
}

}  // namespace quarn::python
