// BlockInstance: the plug-in's per-block object.
//
// One instance per block, created at Init and destroyed at Cleanup. It holds
// the record it was made for and one accessor per block variable, by value and
// in signature order: a SignalAccessor for every 'S', a DoubleAccessor for
// every 'D'. The accessor list, the classes and the storage offsets are all
// derived at compile time from the block's declaration, which is either
//   - a model's Variables list (variables.h): each variable's name and role,
//     the signature derived from it; Get and Set take a name or a number and
//     the compiler holds the model to the roles; or
//   - a bare signature text (FixedString): every double may be read and
//     written, and variable k is also called "Vk".
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "accessors.h"
#include "host_contract.h"
#include "signature.h"
#include "variables.h"

namespace vexb {
namespace detail {

// The signature of a declaration: a bare signature's own text, or the one
// derived from a Variables list.
template <std::size_t N>
constexpr FixedString<N> SignatureOf(const FixedString<N>& text) {
  return text;
}
template <std::size_t N>
constexpr FixedString<N + 3> SignatureOf(const Variables<N>& variables) {
  return variables.Signature();
}

// The variables of a declaration, a list of Count: a Variables list as it
// stands; for a bare signature, variable k is called "Vk" (k in decimal) and
// is a signal for 'S', an input-output (read and written) for 'D'. Everything
// a BlockInstance says of its variables comes from this one list.
template <std::size_t Count, std::size_t N>
constexpr Variables<N> VariablesOf(const Variables<N>& variables) {
  return variables;
}
template <std::size_t Count, std::size_t N>
constexpr Variables<Count> VariablesOf(const FixedString<N>& text) {
  Variables<Count> variables{};
  for (std::size_t k = 0; k < Count; ++k) {
    variables.list[k].role = text.text[k + 1] == 'S' ? Role::kSignal : Role::kInputOutput;
    char* name = variables.list[k].name;
    name[0] = 'V';
    std::size_t digits = 1;
    for (std::size_t rest = k; rest >= 10; rest /= 10) ++digits;
    for (std::size_t rest = k, at = digits; at > 0; rest /= 10, --at)
      name[at] = static_cast<char>('0' + rest % 10);
  }
  return variables;
}

// Accessor K of a block, kept in its own base so that the list can be built
// by a pack expansion and still be laid out in variable order.
template <std::size_t K, class Accessor>
struct AccessorSlot {
  Accessor accessor;
};

template <class Sig, class Indices>
struct AccessorList;

template <class Sig, std::size_t... K>
struct AccessorList<Sig, std::index_sequence<K...>>
    : AccessorSlot<K, std::conditional_t<Sig::IsSignal(K), SignalAccessor, DoubleAccessor>>... {
  template <std::size_t I>
  using AccessorOf = std::conditional_t<Sig::IsSignal(I), SignalAccessor, DoubleAccessor>;

  template <std::size_t I>
  AccessorOf<I>& At() {
    return static_cast<AccessorSlot<I, AccessorOf<I>>&>(*this).accessor;
  }
  template <std::size_t I>
  const AccessorOf<I>& At() const {
    return static_cast<const AccessorSlot<I, AccessorOf<I>>&>(*this).accessor;
  }

  // One index and one address store per variable; nothing is read or written
  // through the addresses.
  void Bind(unsigned char* base) {
    ((At<K>().Address = base + Sig::Offset(K), At<K>().Index = K), ...);
  }
};

}  // namespace detail

// Declaration: a Variables list or a FixedString signature text (above).
template <auto Declaration>
class BlockInstance {
 public:
  // The block's StructureSignature, derived from its declaration.
  static constexpr auto kSignature = detail::SignatureOf(Declaration);
  using Sig = Signature<kSignature>;
  static constexpr std::size_t kVariables = Sig::kVariables;
  // Each variable's name and role, in storage order.
  static constexpr auto kList = detail::VariablesOf<kVariables>(Declaration);

  static_assert(kList.NamesWellFormed(),
                "a variable's name is letters, digits and '_', not starting with a digit");
  static_assert(kList.NamesDistinct(), "two variables have the same name");

  // What the model does with Vk.
  static constexpr Role RoleOf(std::size_t k) { return kList.list[k].role; }
  static constexpr bool Readable(std::size_t k) {
    return RoleOf(k) == Role::kInput || RoleOf(k) == Role::kOutput ||
           RoleOf(k) == Role::kInputOutput || RoleOf(k) == Role::kHeld;
  }
  static constexpr bool Writable(std::size_t k) {
    return RoleOf(k) == Role::kOutput || RoleOf(k) == Role::kInputOutput ||
           RoleOf(k) == Role::kHeld;
  }
  // The number of the variable called `name`, kVariables when there is none.
  static constexpr std::size_t IndexOf(const char* name) { return kList.Find(name); }

  // Stores the record and nothing else: no address is bound and neither the
  // record nor the storage is touched.
  explicit BlockInstance(BlockRecord* record) : Record(record) {}

  // Points accessor k at base + offset of Vk and sets its Index to k.
  void Bind(unsigned char* base) { accessors_.Bind(base); }

  // The accessors themselves, whatever the roles: for the framework's own
  // tests and for code that needs an accessor's address.
  template <std::size_t K>
  auto& Accessor() {
    static_assert(K < kVariables, "the block has no such variable");
    return accessors_.template At<K>();
  }
  template <std::size_t K>
  const auto& Accessor() const {
    static_assert(K < kVariables, "the block has no such variable");
    return accessors_.template At<K>();
  }

  // The value of double Vk, read from the storage now: an input, an output
  // (read back), an input-output or a held output.
  template <std::size_t K>
  double Get() const {
    static_assert(K < kVariables, "the block has no such variable");
    if constexpr (K < kVariables) {
      static_assert(RoleOf(K) != Role::kSignal, "a model neither reads nor writes a signal");
      static_assert(RoleOf(K) != Role::kUnused, "the variable is declared unused");
      if constexpr (Readable(K)) return Accessor<K>().Get();
    }
    return 0.0;
  }
  // Writes double Vk in the storage now: an output, an input-output or a
  // held output.
  template <std::size_t K>
  void Set(double value) const {
    static_assert(K < kVariables, "the block has no such variable");
    if constexpr (K < kVariables) {
      static_assert(RoleOf(K) != Role::kSignal, "a model neither reads nor writes a signal");
      static_assert(RoleOf(K) != Role::kUnused, "the variable is declared unused");
      static_assert(RoleOf(K) != Role::kInput, "an input is read only: the model may not write it");
      if constexpr (Writable(K)) Accessor<K>().Set(value);
    }
  }

  // The same by name: v.Get<"portion1">(), v.Set<"sum">(x).
  template <FixedString Name>
  double Get() const {
    constexpr std::size_t k = IndexOf(Name.text);
    static_assert(k < kVariables, "the block has no variable of that name");
    if constexpr (k < kVariables) return Get<k>();
    return 0.0;
  }
  template <FixedString Name>
  void Set(double value) const {
    constexpr std::size_t k = IndexOf(Name.text);
    static_assert(k < kVariables, "the block has no variable of that name");
    if constexpr (k < kVariables) Set<k>(value);
  }

  // The record this instance was created for; written once, read by nobody.
  BlockRecord* const Record;

 private:
  detail::AccessorList<Sig, std::make_index_sequence<kVariables>> accessors_;
};

}  // namespace vexb
