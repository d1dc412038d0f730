// A model's variables by name and role.
//
// A model lists its block's variables once, in storage order, each with a
// name and what the model does with it:
//
//   static constexpr vexb::Variables kVariables{
//       vexb::Signal("signal0"), vexb::Signal("signal1"),
//       vexb::Input("value"),  vexb::Input("lower"), vexb::Input("upper"),
//       vexb::Output("result")};
//
// The StructureSignature is derived from the list (a signal is an 'S', every
// other role a 'D'), so the two cannot disagree, and the block type reads and
// writes the variables by name: the compiler refuses a name that the list
// does not hold, a write to an input, and any access to a signal or to a
// variable declared unused. Everything here is evaluated at compile time.
//
// An output is written by every Calculate. An output that the block keeps
// from call to call, written on some calls and left as it stands on the
// others, is declared vexb::Held: tools then know that its value on entry may
// be its result.
#pragma once

#include <cstddef>

#include "signature.h"

namespace vexb {

// What the model does with a variable.
// kUnused stays the last: blockhost walks the roles up to it.
enum class Role : unsigned char {
  kSignal,       // one of the block's one-byte signals: neither read nor written
  kInput,        // a double the model reads and never writes
  kOutput,       // a double the model writes on every Calculate; its value
                 // on entry enters no result (the model may read back what
                 // it wrote)
  kInputOutput,  // a double the model reads on entry and writes
  kHeld,         // a double the model keeps from call to call: a call may
                 // write it or leave it as it stands, and may read it (the
                 // value the last call left)
  kUnused,       // a double of the block's shape that the model neither reads
                 // nor writes
};

// The role's name as the build's records and tools print it.
constexpr const char* RoleName(Role role) {
  switch (role) {
    case Role::kSignal:
      return "signal";
    case Role::kInput:
      return "input";
    case Role::kOutput:
      return "output";
    case Role::kInputOutput:
      return "input-output";
    case Role::kHeld:
      return "held";
    case Role::kUnused:
      return "unused";
  }
  return "?";
}

// The signature letter of a variable of that role.
constexpr char RoleLetter(Role role) { return role == Role::kSignal ? 'S' : 'D'; }

// A variable's name is 1 to kMaxNameLength letters, digits or '_', not
// starting with a digit.
inline constexpr std::size_t kMaxNameLength = 31;

// One entry of a model's list: a role and a name, held by value so that the
// list can be a template argument.
struct Variable {
  Role role;
  char name[kMaxNameLength + 1];
};

namespace detail {

template <std::size_t N>
consteval Variable MakeVariable(Role role, const char (&name)[N]) {
  static_assert(N >= 2 && N - 1 <= kMaxNameLength, "a variable's name has 1 to 31 characters");
  Variable variable{role, {}};
  for (std::size_t i = 0; i + 1 < N; ++i) variable.name[i] = name[i];
  return variable;
}

constexpr bool NameCharacter(char c, bool first) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (!first && c >= '0' && c <= '9');
}

}  // namespace detail

// The six ways to declare a variable.
template <std::size_t N>
consteval Variable Signal(const char (&name)[N]) {
  return detail::MakeVariable(Role::kSignal, name);
}
template <std::size_t N>
consteval Variable Input(const char (&name)[N]) {
  return detail::MakeVariable(Role::kInput, name);
}
template <std::size_t N>
consteval Variable Output(const char (&name)[N]) {
  return detail::MakeVariable(Role::kOutput, name);
}
template <std::size_t N>
consteval Variable InputOutput(const char (&name)[N]) {
  return detail::MakeVariable(Role::kInputOutput, name);
}
template <std::size_t N>
consteval Variable Held(const char (&name)[N]) {
  return detail::MakeVariable(Role::kHeld, name);
}
template <std::size_t N>
consteval Variable Unused(const char (&name)[N]) {
  return detail::MakeVariable(Role::kUnused, name);
}

// A model's variables, in storage order: variable k of the list is Vk.
template <std::size_t N>
struct Variables {
  static_assert(N > 0, "a model has at least one variable");
  Variable list[N];

  static constexpr std::size_t kCount = N;

  // The position of the variable called `name`, or kCount when there is none.
  constexpr std::size_t Find(const char* name) const {
    for (std::size_t k = 0; k < N; ++k)
      if (SameText(list[k].name, name)) return k;
    return N;
  }

  constexpr bool NamesWellFormed() const {
    for (const Variable& v : list) {
      if (v.name[0] == '\0') return false;
      for (std::size_t i = 0; v.name[i] != '\0'; ++i)
        if (!detail::NameCharacter(v.name[i], i == 0)) return false;
    }
    return true;
  }

  constexpr bool NamesDistinct() const {
    for (std::size_t k = 0; k < N; ++k)
      if (Find(list[k].name) != k) return false;
    return true;
  }

  // The StructureSignature of the list: '{', one letter per variable, '}'.
  constexpr FixedString<N + 3> Signature() const {
    FixedString<N + 3> text;
    text.text[0] = '{';
    for (std::size_t k = 0; k < N; ++k) text.text[k + 1] = RoleLetter(list[k].role);
    text.text[N + 1] = '}';
    text.text[N + 2] = '\0';
    return text;
  }
};

template <class... V>
Variables(V...) -> Variables<sizeof...(V)>;

}  // namespace vexb
