// The host service names, held once, with compile-time proof of their shape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace vexb {

// What sets the framework's revisions apart (revisions.inc).
struct RevisionFacts {
  int number;
  std::size_t services;    // binds rows 1 to services of the name list
  bool guard;              // masks every floating-point exception, restores the caller's state
  std::uint8_t init_flag;  // the bits Init sets in FlagByte
};

inline constexpr RevisionFacts kRevisions[] = {
#define VEXB_REVISION(number, services, guard, init_flag) \
  {number, services, (guard) != 0, init_flag},
#include "revisions.inc"
#undef VEXB_REVISION
};

// The revision of that number, or null.
constexpr const RevisionFacts* FindRevision(int number) {
  for (const RevisionFacts& facts : kRevisions)
    if (facts.number == number) return &facts;
  return nullptr;
}

// Whether the framework has a revision of that number (by value: a
// sanitizer build does not take a comparison of addresses as a constant).
constexpr bool IsRevision(int number) {
  for (const RevisionFacts& facts : kRevisions)
    if (facts.number == number) return true;
  return false;
}

// Every name a revision may bind: the newest revision binds them all.
inline constexpr std::array<std::string_view, kRevisions[std::size(kRevisions) - 1].services>
    kServiceNames = {
#define VEXB_SERVICE(row, name) #name,
#include "service_names.inc"
#undef VEXB_SERVICE
};

// How many services a framework revision binds.
template <int Revision>
inline constexpr std::size_t kServiceCount = FindRevision(Revision)->services;

// Rows (1-based) of the two services a plug-in calls.
inline constexpr std::size_t kGetHugeDoubleRow = 247;
inline constexpr std::size_t kIncompatibleDllRow = 532;

namespace detail {

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

constexpr bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

constexpr bool NamesWellFormed() {
  for (std::string_view name : kServiceNames) {
    if (name.size() < 7 || name.size() > 31 || name.substr(0, 3) != "vex") return false;
    for (char c : name)
      if (!IsLetter(c)) return false;
  }
  return true;
}

constexpr bool NamesDistinctIgnoringCase() {
  for (std::size_t i = 0; i < kServiceNames.size(); ++i)
    for (std::size_t j = i + 1; j < kServiceNames.size(); ++j)
      if (SameIgnoringCase(kServiceNames[i], kServiceNames[j])) return false;
  return true;
}

}  // namespace detail

static_assert(detail::NamesWellFormed(), "names are 'vex' and letters, 7 to 31 long");
static_assert(detail::NamesDistinctIgnoringCase(), "names differ beyond letter case");
static_assert(kServiceNames[0] == "vexServiceVersion");
static_assert(kServiceNames[kGetHugeDoubleRow - 1] == "vexGetHugeDouble");
static_assert(kServiceNames[kIncompatibleDllRow - 1] == "vexIncompatibleDll");
static_assert(kServiceNames[533] == "vexNetGetServerStationConnIndex");
static_assert(kServiceNames[544] == "vexShowSeeAlsoExamples");

// The first Count names as one block of NUL-terminated texts, built at compile
// time: the library holds the names with no pointer table to relocate.
template <std::size_t Count>
constexpr auto MakeNameBlock() {
  constexpr std::size_t size = [] {
    std::size_t total = 0;
    for (std::size_t i = 0; i < Count; ++i) total += kServiceNames[i].size() + 1;
    return total;
  }();
  std::array<char, size> block{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < Count; ++i) {
    for (char c : kServiceNames[i]) block[at++] = c;
    block[at++] = '\0';
  }
  return block;
}

}  // namespace vexb
