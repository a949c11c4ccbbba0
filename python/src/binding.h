#pragma once
// The binding layer between CPython and the engine: owned references,
// the one guard every CPython-facing function runs its body in, argument
// matching and conversion, and module registration.
//
// Reference rules. A PyRef owns exactly one strong reference. steal() takes
// over a new reference (what most C API calls return); borrow() adds one to
// a borrowed pointer; release() gives the reference up, and is only used
// where CPython takes it over (the return value of a function, a list slot).
// Parameters are plain borrowed PyObject*. PyRef is move-only: a copy would
// need an incref that nobody sees, so there is none.
//
// Error rules. Inside a guarded body a failed C API call throws
// PythonErrorSet with the Python exception already set; a RegexError becomes
// ValueError through raise_regex_error; an InternalFault becomes the
// module's fault exception (derived from BaseException, so ordinary
// `except Exception` handlers do not swallow a defect); std::bad_alloc
// becomes MemoryError. Nothing else crosses into CPython.
//
// Tested through the module by python/tests/test_module.py (argument
// errors, MemoryError under an address-space limit).

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace quarn::python {

class PyRef {
public:
    PyRef() noexcept = default;
    PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        PyRef old(std::move(*this));
        object_ = std::exchange(other.object_, nullptr);
        return *this;
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    ~PyRef() { Py_XDECREF(object_); }

    // Takes over a new reference; a null one is a failed C API call whose
    // exception is set, and throws PythonErrorSet.
    [[nodiscard]] static PyRef steal(PyObject* object) {
        if (object == nullptr) failed_call();
        return PyRef(object);
    }
    // Adds a reference to a borrowed, non-null object.
    [[nodiscard]] static PyRef borrow(PyObject* object) noexcept {
        Py_INCREF(object);
        return PyRef(object);
    }

    [[nodiscard]] PyObject* get() const noexcept { return object_; }
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    explicit PyRef(PyObject* object) noexcept : object_(object) {}
    [[noreturn]] static void failed_call();
    PyObject* object_ = nullptr;
};

// Thrown when a Python exception is already set; the guard turns it into the
// failure return value.
struct PythonErrorSet {};

// Throws PythonErrorSet when a C API call reported failure.
inline void ok(int status) {
    if (status < 0) throw PythonErrorSet{};
}

// Sets ValueError with the error's text and throws PythonErrorSet.
[[noreturn]] void raise_regex_error(const RegexError& error);

// Sets the pending exception for whatever the current catch block caught.
void set_exception_from_current() noexcept;

// Runs body() for a function that CPython calls; returns its result, or
// `failure` with a Python exception set.
template <typename Result, typename Body>
[[nodiscard]] Result guarded(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_exception_from_current();
        return failure;
    }
}

// The fast-call-with-keywords signature of every function and method.
using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// A fast-call function as the PyCFunction a method table holds; CPython
// calls it with the fast-call signature that METH_FASTCALL | METH_KEYWORDS
// announces.
inline PyCFunction as_pycfunction(FastCall f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The parameter list of one function: its name as error messages give it
// ("search", "Regex.search") and its parameter names in order. The first
// `required` are required; the rest default to absent.
template <std::size_t N>
struct Signature {
    const char* function;
    std::array<const char*, N> params;
    std::size_t required = N;
};

// Matches positional and keyword arguments against a parameter list: the
// arguments in parameter order, borrowed, nullptr for an absent optional
// one. TypeError for a surplus positional argument, an unknown keyword, an
// argument given twice or a missing required one.
void match_arguments(const char* function, const char* const* params, std::size_t count,
                     std::size_t required, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** out);

template <std::size_t N>
[[nodiscard]] std::array<PyObject*, N> match_arguments(const Signature<N>& sig,
                                                       PyObject* const* args, Py_ssize_t nargs,
                                                       PyObject* kwnames) {
    std::array<PyObject*, N> out{};
    // The common call, the arguments given by position, the optional ones
    // left out or not, needs no matching.
    if (kwnames == nullptr && nargs >= static_cast<Py_ssize_t>(sig.required) &&
        nargs <= static_cast<Py_ssize_t>(N)) {
        for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = args[i];
        return out;
    }
    match_arguments(sig.function, sig.params.data(), N, sig.required, args, nargs, kwnames,
                    out.data());
    return out;
}

// The same for a classic call with a tuple and a dict (what tp_new gets).
void match_call_arguments(const char* function, const char* const* params, std::size_t count,
                          std::size_t required, PyObject* args, PyObject* kwargs, PyObject** out);

template <std::size_t N>
[[nodiscard]] std::array<PyObject*, N> match_call_arguments(const Signature<N>& sig, PyObject* args,
                                                            PyObject* kwargs) {
    std::array<PyObject*, N> out{};
    match_call_arguments(sig.function, sig.params.data(), N, sig.required, args, kwargs, out.data());
    return out;
}

// A text argument: an exact str with the argument's value and its UTF-8
// form, borrowed from that str, which caches it for as long as it lives.
// For an exact str this is the argument itself, borrowed from the caller,
// who keeps it alive for the call. A str subclass is copied once into an
// exact str (`owned`): a Match shares the str it reports on, and an
// instance of a subclass could reach that Match again through its own
// attributes, a cycle that nothing would ever collect.
struct Text {
    PyObject* object;
    std::string_view utf8;
    bool ascii;  // then byte offsets and str indices are the same numbers
    PyRef owned;
};

// TypeError naming the parameter for anything but a str; the interpreter's
// UnicodeEncodeError for a str with lone surrogates.
[[nodiscard]] Text text_argument_slow(const char* function, const char* param, PyObject* value);

// The common argument, an exact ASCII str, is its own UTF-8: no call into
// the interpreter is needed to read it.
[[nodiscard]] inline Text text_argument(const char* function, const char* param, PyObject* value) {
    if (PyUnicode_CheckExact(value) && PyUnicode_IS_COMPACT_ASCII(value)) {
        return {value,
                {static_cast<const char*>(PyUnicode_DATA(value)),
                 static_cast<std::size_t>(PyUnicode_GET_LENGTH(value))},
                true,
                {}};
    }
    return text_argument_slow(function, param, value);
}

// An optional unsigned 64-bit count: None or absent is no limit; anything
// else goes through __index__ (TypeError naming the parameter when it has
// none) and the interpreter's unsigned conversion (OverflowError when
// negative or too large).
[[nodiscard]] std::optional<std::uint64_t> count_argument(const char* function, const char* param,
                                                          PyObject* value);

// A group number: the interpreter's C long conversion (OverflowError beyond
// that range, TypeError naming the parameter without __index__), then
// 0 <= n < 2**32 or OverflowError "out of range integral type conversion
// attempted".
[[nodiscard]] std::uint32_t group_number_argument(const char* function, const char* param,
                                                  PyObject* value);

// Appends `name` to the module's __all__ (created empty on first use) and
// sets the attribute, so __all__ lists the names in registration order.
void add_to_module(PyObject* module, const char* name, PyRef value);

// Lets other Python threads run while this one works on immutable data (a
// compiled pattern, the UTF-8 of a str the caller keeps alive). Nothing in
// the scope may touch a Python object. Engaged only when asked, so callers
// can keep short searches attached: detaching costs more than they do.
class DetachedThread {
public:
    explicit DetachedThread(bool detach) noexcept : state_(detach ? PyEval_SaveThread() : nullptr) {}
    DetachedThread(const DetachedThread&) = delete;
    DetachedThread& operator=(const DetachedThread&) = delete;
    ~DetachedThread() {
        if (state_ != nullptr) PyEval_RestoreThread(state_);
    }

private:
    PyThreadState* state_;
};

// Texts of at least this many bytes are searched with the thread detached.
inline constexpr std::size_t kDetachBytes = 4096;

}  // namespace quarn::python
