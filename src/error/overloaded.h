#pragma once
// Overloaded: a set of lambdas as one visitor for std::visit, one lambda per
// variant kind. Visitors list every kind with no `auto` catch-all where a
// new kind must fail to compile until it is handled.

namespace quarn {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace quarn
