// Shared accessors for the project's sum types.
//
// A sum type is a struct holding `std::variant<Alt...> variant`, where each
// alternative is a small struct nested in the sum type (`ExprAst::Binary`,
// `Transform::PruneEdges`, ...), plus a nested `enum class Kind` whose
// enumerators list the alternatives in the same order, so that
// `kind()` == variant index. Call sites pick what reads best:
//
//   switch (e.kind()) { case ExprAst::Kind::Binary: ... }      // exhaustive switch
//   if (const auto* b = e.get_if<ExprAst::Binary>()) { ... }   // one case
//   e.visit(util::Overloaded{[](const ExprAst::Number& n) {...}, ...});
//
// The sum type derives from SumOps<Self, Kind> (CRTP) to get kind(), is<T>(),
// get_if<T>(), as<T>() and visit(); it declares the variant member itself.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace nivorel::util {

// Builds one callable out of several lambdas, for visit().
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

template <class T, class Variant>
struct IsAlternativeOf : std::false_type {};
template <class T, class... Alts>
struct IsAlternativeOf<T, std::variant<Alts...>>
    : std::bool_constant<(std::is_same_v<T, Alts> || ...)> {};
template <class T, class Variant>
inline constexpr bool is_alternative_of_v = IsAlternativeOf<T, Variant>::value;

template <class Self, class KindEnum>
struct SumOps {
  [[nodiscard]] KindEnum kind() const { return static_cast<KindEnum>(self().variant.index()); }

  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(self().variant);
  }
  template <class T>
  [[nodiscard]] const T* get_if() const {
    return std::get_if<T>(&self().variant);
  }
  template <class T>
  [[nodiscard]] T* get_if() {
    return std::get_if<T>(&mut_self().variant);
  }
  // Checked access: the caller knows the alternative (std::bad_variant_access otherwise).
  template <class T>
  [[nodiscard]] const T& as() const {
    return std::get<T>(self().variant);
  }
  template <class T>
  [[nodiscard]] T& as() {
    return std::get<T>(mut_self().variant);
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(std::forward<F>(f), self().variant);
  }
  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit(std::forward<F>(f), mut_self().variant);
  }

  // The base holds no data; equality is decided by the variant in Self.
  bool operator==(const SumOps&) const = default;

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
  Self& mut_self() { return static_cast<Self&>(*this); }
};

}  // namespace nivorel::util
