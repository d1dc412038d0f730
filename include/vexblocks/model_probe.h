// What the build reads of a model when it is configured, by compiling it:
// the model's signature and its variables' names and roles, written as one
// line of text into the compiled object, where the build finds it between
// its markers. The build compiles
//     #include <vexblocks/model_probe.h>
//     #include "<model's header>"
//     VEXB_MODEL_PROBE(<model>, <id>)
// and reads the line
//     vexb-model|<id>|<status>|<signature>|<variables>|end
// status: ok; none (the model states no variables and no signature); differs
// (its kSignature is not the signature of its variables: <signature> is then
// the stated one, <variables> the derived one). <variables> lists
// name:role for each variable, separated by commas; it is empty when the
// model states a bare kSignature alone. A character of a stated signature other
// than a letter, a digit or a brace is written as '?'.
#pragma once

#include <array>
#include <cstddef>

#include "model.h"

namespace vexb::probe {

// Writes the line into `out`, or only counts its characters when out is null.
struct Writer {
  char* out = nullptr;
  std::size_t size = 0;

  constexpr void Put(char c) {
    if (out != nullptr) out[size] = c;
    ++size;
  }
  constexpr void Put(const char* text) {
    while (*text != '\0') Put(*text++);
  }
  // Letters, digits and braces as they are, anything else as '?': what the
  // build's lists and messages can carry unchanged.
  constexpr void PutPrintable(const char* text) {
    for (; *text != '\0'; ++text) {
      const char c = *text;
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '{' || c == '}';
      Put(plain ? c : '?');
    }
  }
};

template <class Block>
constexpr void PutVariables(Writer& w) {
  for (std::size_t k = 0; k < Block::kVariables; ++k) {
    if (k > 0) w.Put(',');
    w.Put(Block::kList.list[k].name);
    w.Put(':');
    w.Put(RoleName(Block::kList.list[k].role));
  }
}

template <class Model>
constexpr void Write(Writer& w, const char* id) {
  // A NUL first, so that the line starts a string of its own whatever bytes
  // the object has before it.
  w.Put('\0');
  w.Put("vexb-model|");
  w.Put(id);
  w.Put('|');
  if constexpr (!kDeclaresBlock<Model>) {
    w.Put("none||");
  } else if constexpr (!detail::DeclaresBlock<Model> && !detail::DeclaresVariables<Model>) {
    // A bare signature alone: the build judges its letters itself.
    w.Put("ok|");
    w.PutPrintable(Model::kSignature.text);
    w.Put('|');
  } else {
    using Block = ModelBlock<Model>;
    if constexpr (SignatureAgrees<Model>()) {
      w.Put("ok|");
      w.Put(Block::kSignature.text);
    } else {
      w.Put("differs|");
      w.PutPrintable(Model::kSignature.text);
    }
    w.Put('|');
    PutVariables<Block>(w);
  }
  w.Put("|end");
}

template <class Model, FixedString Id>
consteval auto Line() {
  constexpr std::size_t size = [] {
    Writer counter;
    Write<Model>(counter, Id.text);
    return counter.size;
  }();
  std::array<char, size + 1> line{};
  Writer w{line.data()};
  Write<Model>(w, Id.text);
  return line;
}

}  // namespace vexb::probe

// The line of MODEL, kept in the object even though nothing refers to it.
#define VEXB_MODEL_PROBE(MODEL, ID) \
  [[gnu::used]] static constexpr auto vexbModelProbe##ID = ::vexb::probe::Line<MODEL, #ID>();
