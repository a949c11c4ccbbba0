// The binding layer's out-of-line parts: exception translation, argument
// matching and conversion, module registration. Argument errors follow the
// interpreter's own wording for built-in functions, so a user sees the same
// messages as from any other extension.

#include "binding.h"

#include <exception>
#include <new>
#include <string>

#include "error/fault.h"

namespace quarn::python {
namespace {

// The exception an internal fault becomes. Created on first use; it is no
// attribute of the module (a defect, not an outcome anyone catches by name).
PyObject* fault_type() noexcept {
    // The static is initialised once and its reference is never released, so the type stays valid
    // for the life of the process.
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "quarn.InternalFault",
        "A broken invariant inside quarn: a defect of the library, never an "
        "ordinary outcome.",
        PyExc_BaseException, nullptr);
    // A failed creation is remembered as null and not tried again; every later fault then surfaces
    // as SystemError.
    return type != nullptr ? type : PyExc_SystemError;
}

[[noreturn]] void fail() { throw PythonErrorSet{}; }

}  // namespace

// Defined out of line because PythonErrorSet is declared only after PyRef in the header.
void PyRef::failed_call() { fail(); }

void raise_regex_error(const RegexError& error) {
    const std::string text = to_string(error);
    // If the string cannot be built, steal throws with that failure's exception set, and
    // ValueError is never reached.
    PyRef message = PyRef::steal(
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    PyErr_SetObject(PyExc_ValueError, message.get());
    fail();
}

void set_exception_from_current() noexcept {
    try {
        // Rethrows the exception being handled to sort it by type, so this must be called from
        // inside a catch block; with none active, throw terminates the process.
        throw;
    } catch (const PythonErrorSet&) {
        // An exception already set is kept as it is. One is supplied only when none is set,
        // because CPython rejects a failure return without an exception.
        if (PyErr_Occurred() == nullptr)
            PyErr_SetString(fault_type(), "internal fault: a failure without a Python exception");
    } catch (const InternalFault& f) {
        PyErr_SetString(fault_type(), f.what());
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so this handler has to stand before the
        // general one, or running out of memory would be reported as a fault.
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        // Nothing in the engine throws anything else: this is a defect too.
        PyErr_SetString(fault_type(), e.what());
    } catch (...) {
        PyErr_SetString(fault_type(), "internal fault: unknown exception");
    }
}

void match_arguments(const char* function, const char* const* params, std::size_t count,
                     std::size_t required, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, PyObject** out) {
    const auto positional = static_cast<std::size_t>(nargs);
    if (positional > count) {
        // With count 2, required 1 and three positional values the text reads "takes at most 2
        // arguments (3 given)".
        PyErr_Format(PyExc_TypeError, "%s() takes %s %zu argument%s (%zd given)", function,
                     required == count ? "exactly" : "at most", count, count == 1 ? "" : "s",
                     nargs);
        fail();
    }
    // The caller must pass `out` with all `count` slots null, as the templates do: the checks
    // below read a non-null slot as already given.
    for (std::size_t i = 0; i < positional; ++i) out[i] = args[i];
    const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        std::size_t i = 0;
        while (i < count && PyUnicode_CompareWithASCIIString(key, params[i]) != 0) ++i;
        if (i == count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function,
                         key);
            fail();
        }
        // For parameters (a, b), a call f(1, a=2) finds i = 0 already filled by position and
        // reports position 1.
        if (out[i] != nullptr) {
            PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zu)",
                         function, params[i], i + 1);
            fail();
        }
        // Keyword values follow the positional ones in `args`, in the order of `kwnames`: with
        // nargs 1, the first keyword's value is args[1].
        out[i] = args[nargs + k];
    }
    // Runs only after both passes, since a required parameter may arrive by keyword; the first one
    // missing in parameter order is reported.
    for (std::size_t i = 0; i < required; ++i) {
        if (out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function,
                         params[i], i + 1);
            fail();
        }
    }
}

void match_call_arguments(const char* function, const char* const* params, std::size_t count,
                          std::size_t required, PyObject* args, PyObject* kwargs, PyObject** out) {
    // Laid out as a fast call: positional values, then keyword values, with
    // the keyword names in a tuple. Every value stays borrowed from the
    // caller's tuple and dict.
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    std::vector<PyObject*> values;
    for (Py_ssize_t i = 0; i < nargs; ++i) values.push_back(PyTuple_GET_ITEM(args, i));
    PyRef kwnames;
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) {
        kwnames = PyRef::steal(PyTuple_New(PyDict_GET_SIZE(kwargs)));
        // `pos` is PyDict_Next's own cursor and need not count entries, so `i` tracks the tuple
        // slot separately.
        Py_ssize_t pos = 0;
        Py_ssize_t i = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            // PyTuple_SET_ITEM takes over a reference while PyDict_Next only lends the key, so one
            // is added and handed on.
            PyTuple_SET_ITEM(kwnames.get(), i++, PyRef::borrow(key).release());
            values.push_back(value);
        }
    }
    // data() is taken after the last push_back, which could have moved the storage. What lands in
    // `out` points at the caller's objects, so it outlives `values` and `kwnames`.
    match_arguments(function, params, count, required, values.data(), nargs, kwnames.get(), out);
}

Text text_argument_slow(const char* function, const char* param, PyObject* value) {
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %.200s", function, param,
                     Py_TYPE(value)->tp_name);
        fail();
    }
    PyRef owned;
    // From here `value` is the exact copy, so the UTF-8 buffer and the returned object both belong
    // to the str that `owned` keeps alive.
    if (!PyUnicode_CheckExact(value)) {
        owned = PyRef::steal(PyUnicode_FromObject(value));
        value = owned.get();
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (data == nullptr) fail();
    return {value, {data, static_cast<std::size_t>(size)}, PyUnicode_IS_ASCII(value) != 0,
            std::move(owned)};
}

std::optional<std::uint64_t> count_argument(const char* function, const char* param,
                                            PyObject* value) {
    if (value == nullptr || value == Py_None) return std::nullopt;
    PyRef index;
    // bool is a subclass of int, so True is accepted here and counts as 1.
    if (PyLong_Check(value)) {
        index = PyRef::borrow(value);
    } else {
        PyObject* converted = PyNumber_Index(value);
        if (converted == nullptr) {
            // Only a TypeError is reworded; any other exception raised by __index__ reaches the
            // caller unchanged.
            if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be None or an integer, not %.200s",
                             function, param, Py_TYPE(value)->tp_name);
            }
            fail();
        }
        index = PyRef::steal(converted);
    }
    const unsigned long long n = PyLong_AsUnsignedLongLong(index.get());
    // The error value equals 2**64 - 1, which is also a valid count, so only a pending exception
    // marks a failure.
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) fail();
    return static_cast<std::uint64_t>(n);
}

std::uint32_t group_number_argument(const char* function, const char* param, PyObject* value) {
    const long n = PyLong_AsLong(value);
    // A genuine -1 sets no exception, passes this test and is refused by the range check below.
    if (n == -1 && PyErr_Occurred() != nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be an integer, not %.200s",
                         function, param, Py_TYPE(value)->tp_name);
        }
        fail();
    }
    // The sign is tested before the cast, which would turn a negative into a large number.
    // 4294967295 passes and 4294967296 does not; where long has 32 bits the upper test never
    // fires.
    if (n < 0 || static_cast<unsigned long>(n) > 0xFFFFFFFFul) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        fail();
    }
    return static_cast<std::uint32_t>(n);
}

void add_to_module(PyObject* module, const char* name, PyRef value) {
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    PyObject* all = PyDict_GetItemString(dict, "__all__");  // borrowed
    if (all == nullptr) {
        PyRef list = PyRef::steal(PyList_New(0));
        ok(PyDict_SetItemString(dict, "__all__", list.get()));
        all = list.get();  // the module's dict keeps it alive
    }
    PyRef key = PyRef::steal(PyUnicode_FromString(name));
    ok(PyList_Append(all, key.get()));
    // The module takes its own reference, and the one held by `value` is dropped on return,
    // whether or not this succeeds.
    ok(PyModule_AddObjectRef(module, name, value.get()));
}

}  // namespace quarn::python
