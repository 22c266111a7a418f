// Copy, move, destruction and comparison of the intermediate form's values,
// declared in the type and defined once in its .cpp.
//
// These types nest deeply (variants holding vectors of variants holding
// expressions), so members defined inline would be instantiated again, the
// whole nest of them, in every file that copies, compares or drops one. With
// the definitions out of line each is compiled once, in the type's own file.
#pragma once

// Inside the class: `NIVOREL_IR_VALUE_MEMBERS(ExprIR);`
#define NIVOREL_IR_VALUE_MEMBERS(T) \
  T(const T&);                      \
  T(T&&) noexcept;                  \
  T& operator=(const T&);           \
  T& operator=(T&&) noexcept;       \
  ~T();                             \
  bool operator==(const T&) const

// In the type's .cpp, inside its namespace: `NIVOREL_IR_DEFINE_VALUE_MEMBERS(ExprIR);`
#define NIVOREL_IR_DEFINE_VALUE_MEMBERS(T)  \
  T::T(const T&) = default;                 \
  T::T(T&&) noexcept = default;             \
  T& T::operator=(const T&) = default;      \
  T& T::operator=(T&&) noexcept = default;  \
  T::~T() = default;                        \
  bool T::operator==(const T&) const = default
