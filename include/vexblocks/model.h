// What the framework takes from a model class.
//
// A model declares its block in one of three ways, newest first:
//   - `using Block = vexb::BlockInstance<kVariables>;` beside its list of
//     variables by name and role (variables.h);
//   - `kVariables` alone: the block type is derived from it;
//   - `kSignature`, a bare signature text, with or without
//     `using Block = vexb::BlockInstance<kSignature>;` (every double may then
//     be read and written).
// and provides `static void Evaluate(Block& block, void* extra)`. A model that
// states kSignature beside its variables must state their signature.
#pragma once

#include <type_traits>

#include "block_instance.h"

namespace vexb {
namespace detail {

template <class Model>
concept DeclaresBlock = requires {
  typename Model::Block;
};
template <class Model>
concept DeclaresVariables = requires {
  Model::kVariables;
};
template <class Model>
concept DeclaresSignature = requires {
  Model::kSignature.text;
};

template <class Model>
consteval auto BlockTypeOf() {
  if constexpr (DeclaresBlock<Model>)
    return std::type_identity<typename Model::Block>{};
  else if constexpr (DeclaresVariables<Model>)
    return std::type_identity<BlockInstance<Model::kVariables>>{};
  else if constexpr (DeclaresSignature<Model>)
    return std::type_identity<BlockInstance<Model::kSignature>>{};
  else
    return std::type_identity<void>{};
}

}  // namespace detail

// True when Model states its variables or its signature.
template <class Model>
inline constexpr bool kDeclaresBlock =
    detail::DeclaresBlock<Model> || detail::DeclaresVariables<Model> ||
    detail::DeclaresSignature<Model>;

// The block type that Model's Evaluate takes.
template <class Model>
using ModelBlock = typename decltype(detail::BlockTypeOf<Model>())::type;

// True unless Model states a kSignature that is not its block's signature.
template <class Model>
constexpr bool SignatureAgrees() {
  if constexpr (detail::DeclaresSignature<Model>)
    return SameText(Model::kSignature.text, ModelBlock<Model>::kSignature.text);
  else
    return true;
}

}  // namespace vexb
