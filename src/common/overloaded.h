// One visitor made of several lambdas, one per alternative of a variant, so
// std::visit fails to compile when an alternative is left without a handler.
#pragma once

namespace common {

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
// Spelled out for the compilers that do not deduce an aggregate's bases.
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace common
