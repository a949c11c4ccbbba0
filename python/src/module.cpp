// The extension module quarn: its definition (multi-phase initialisation),
// the execution step that registers the classes and functions in a fixed
// order (which is also the order of __all__), and the five module functions.
// Each function converts every argument before it compiles the pattern, so
// an argument error wins over a pattern error, then runs the PyRegex
// operation on a pattern compiled for this call alone (held in a Regex
// object, which the matches keep alive for their groups).
//
// The shared object also carries the quarn_* C functions (linked in from the
// C interface's objects), so a Python process has one library with both faces.
// Tested by python/tests/test_module.py.

#include <Python.h>

#include <optional>
#include <string>

#include "binding.h"
#include "py_match.h"
#include "py_regex.h"

namespace quarn::python {
namespace {

constexpr Signature<1> kCompile{"compile", {"pattern"}};
constexpr Signature<2> kSearch{"search", {"pattern", "string"}};
constexpr Signature<2> kMatch{"match_", {"pattern", "string"}};
constexpr Signature<2> kFindall{"findall", {"pattern", "string"}};
constexpr Signature<4> kSub{"sub", {"pattern", "repl", "string", "count"}, 3};

PyObject* result(std::optional<PyMatch> m) {
    if (!m) return PyRef::borrow(Py_None).release();
    return wrap_match(std::move(*m)).release();
}

PyObject* fn_compile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [pattern] = match_arguments(kCompile, args, nargs, kwnames);
        const Text p = text_argument(kCompile.function, "pattern", pattern);
        return wrap_regex(regex_type(), compile_or_raise(p.utf8)).release();
    });
}

PyObject* fn_search(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [pattern, string] = match_arguments(kSearch, args, nargs, kwnames);
        const Text p = text_argument(kSearch.function, "pattern", pattern);
        const Text s = text_argument(kSearch.function, "string", string);
        PyRef regex = wrap_regex(regex_type(), compile_or_raise(p.utf8));
        return result(regex_value(regex.get()).search(regex.get(), s));
    });
}

PyObject* fn_match(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [pattern, string] = match_arguments(kMatch, args, nargs, kwnames);
        const Text p = text_argument(kMatch.function, "pattern", pattern);
        const Text s = text_argument(kMatch.function, "string", string);
        PyRef regex = wrap_regex(regex_type(), compile_or_raise(p.utf8));
        return result(regex_value(regex.get()).match_(regex.get(), s));
    });
}

PyObject* fn_findall(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [pattern, string] = match_arguments(kFindall, args, nargs, kwnames);
        const Text p = text_argument(kFindall.function, "pattern", pattern);
        const Text s = text_argument(kFindall.function, "string", string);
        PyRef regex = wrap_regex(regex_type(), compile_or_raise(p.utf8));
        return regex_value(regex.get()).findall(regex.get(), s).release();
    });
}

PyObject* fn_sub(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        const auto [pattern, repl, string, count] = match_arguments(kSub, args, nargs, kwnames);
        const Text p = text_argument(kSub.function, "pattern", pattern);
        const Text r = text_argument(kSub.function, "repl", repl);
        const Text s = text_argument(kSub.function, "string", string);
        const auto n = count_argument(kSub.function, "count", count);
        const std::string out = compile_or_raise(p.utf8).sub(r.utf8, s, n);
        return PyRef::steal(PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())))
            .release();
    });
}

// Registered in this order; each definition must outlive its function object.
PyMethodDef functions[] = {
    {"compile", as_pycfunction(fn_compile), METH_FASTCALL | METH_KEYWORDS,
     "compile(pattern)\n--\n\nCompile a regex pattern"},
    {"search", as_pycfunction(fn_search), METH_FASTCALL | METH_KEYWORDS,
     "search(pattern, string)\n--\n\nSearch for a match"},
    {"match_", as_pycfunction(fn_match), METH_FASTCALL | METH_KEYWORDS,
     "match_(pattern, string)\n--\n\nCheck if pattern matches at start"},
    {"findall", as_pycfunction(fn_findall), METH_FASTCALL | METH_KEYWORDS,
     "findall(pattern, string)\n--\n\nFind all matches"},
    {"sub", as_pycfunction(fn_sub), METH_FASTCALL | METH_KEYWORDS,
     "sub(pattern, repl, string, count=None)\n--\n\nSubstitute matches"},
};

int exec_module(PyObject* module) {
    return guarded<int>(-1, [&] {
        if (!PyModule_Check(module)) {
            PyErr_Format(PyExc_TypeError, "quarn: cannot initialise a '%.200s' object as a module",
                         Py_TYPE(module)->tp_name);
            throw PythonErrorSet{};
        }
        add_to_module(module, "Regex", PyRef::borrow(reinterpret_cast<PyObject*>(regex_type())));
        add_to_module(module, "Match", PyRef::borrow(reinterpret_cast<PyObject*>(match_type())));
        PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
        for (PyMethodDef& def : functions)
            add_to_module(module, def.ml_name,
                          PyRef::steal(PyCFunction_NewEx(&def, module, module_name.get())));
        register_regex_pickling();
        return 0;
    });
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#ifdef Py_mod_multiple_interpreters
    // The type objects are made once per process and shared: interpreters
    // that share the main interpreter's lock may import the module, those
    // with a lock of their own may not.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_SUPPORTED},
#endif
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "quarn",
    "Quarn Python module",
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace quarn::python

PyMODINIT_FUNC PyInit_quarn() { return PyModuleDef_Init(&quarn::python::definition); }
