// The texts of an enum's values: a table a row a value, held to the enum's
// order at compile time, read both ways.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vexb::blockhost {

// The text of each value of an enum, a row a value in the order of their
// numbers from 0, so that a value's row is found by its number; a
// static_assert holds each table to that order (InOrder).
template <class Enum>
struct EnumText {
  Enum value;
  const char* text;
};
// True when `table` (of EnumText, or of any rows with a `value`) lists every
// value from 0 to `last` once, in order.
template <class Row, std::size_t N, class Enum>
constexpr bool InOrder(const Row (&table)[N], Enum last) {
  for (std::size_t k = 0; k < N; ++k)
    if (static_cast<std::size_t>(table[k].value) != k) return false;
  return N == static_cast<std::size_t>(last) + 1;
}
// The text of `value` ("?" for a number past the table, which no value of
// the enum has).
template <class Enum, std::size_t N>
constexpr const char* TextOf(const EnumText<Enum> (&table)[N], Enum value) {
  const auto number = static_cast<std::size_t>(value);
  return number < N ? table[number].text : "?";
}
// The value whose text is `text`, or none.
template <class Enum, std::size_t N>
constexpr std::optional<Enum> ValueOf(const EnumText<Enum> (&table)[N], std::string_view text) {
  for (const EnumText<Enum>& row : table)
    if (text == row.text) return row.value;
  return std::nullopt;
}

}  // namespace vexb::blockhost
