#pragma once
// PyRegex: the native value behind the Python class Regex, one compiled
// pattern. Its operations are the whole of what both the Regex methods and
// the module functions do once their arguments are converted; the module
// functions run them on a temporary PyRegex.
//
// Searches over texts of kDetachBytes or more run with the thread detached
// from the interpreter, so several Python threads searching one Regex run in
// parallel: the compiled pattern is immutable and the text is the UTF-8 of
// a str the caller keeps alive. Python objects are built only while
// attached; findall alternates, taking a batch of matches detached and
// turning it into Match objects attached. Searches find bounds only; the
// matches' groups are placed when first read (lazy_groups.h).
// Tested by python/tests/test_module.py and test_cases.py; the costs are
// measured by python/tests/measure.py.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "binding.h"
#include "engine/regex.h"
#include "py_match.h"

namespace quarn::python {

struct PyRegex {
    Regex regex;
    // The pattern as written (UTF-8): what repr shows and what a pickle
    // carries, so that unpickling compiles it again.
    std::string pattern;

    [[nodiscard]] static std::expected<PyRegex, RegexError> new_(std::string_view pattern);

    // The searches that make Match objects take `owner`, the Regex object
    // holding this value: their matches keep it alive for their groups.
    [[nodiscard]] std::optional<PyMatch> search(PyObject* owner, const Text& string) const;
    // The match that starts at 0, if any.
    [[nodiscard]] std::optional<PyMatch> match_(PyObject* owner, const Text& string) const;
    [[nodiscard]] bool is_match(const Text& string) const;
    // A new list of Match objects, in order.
    [[nodiscard]] PyRef findall(PyObject* owner, const Text& string) const;
    // The text with the first `count` matches (all when absent) replaced by
    // the expansion of template `repl`, as UTF-8.
    [[nodiscard]] std::string sub(std::string_view repl, const Text& string,
                                  std::optional<std::uint64_t> count) const;
};

// The Regex type object, created on first use.
[[nodiscard]] PyTypeObject* regex_type();

// A new Regex instance of `type` holding `value`.
[[nodiscard]] PyRef wrap_regex(PyTypeObject* type, PyRegex value);

// The value a Regex instance holds.
[[nodiscard]] const PyRegex& regex_value(PyObject* regex);

// Compiles `pattern` into a PyRegex, or raises ValueError with the error's
// text (throwing PythonErrorSet).
[[nodiscard]] PyRegex compile_or_raise(std::string_view pattern);

// Makes Regex objects picklable and copyable through copyreg's dispatch
// table: a Regex reduces to a call of the class with its pattern. Nothing is
// added to the module.
void register_regex_pickling();

}  // namespace quarn::python
