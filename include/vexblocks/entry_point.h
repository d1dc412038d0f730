// The entry point, written once for every model and both framework revisions.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

#include "block_instance.h"
#include "fp_guard.h"
#include "host_contract.h"
#include "model.h"
#include "service_names.h"

namespace vexb {

// What the framework revisions do differently at the entry point: a guard
// that runs every call with all exceptions masked, or the caller's settings
// standing; the mark Init leaves in FlagByte.
template <int Revision>
struct RevisionTraits {
  using Guard = std::conditional_t<FindRevision(Revision)->guard, FpGuard, NoFpGuard>;
  static constexpr std::uint8_t kInitFlag = FindRevision(Revision)->init_flag;
};

// A model provides its variables (or its signature) and
//   static void Evaluate(Block& block, void* extra)
// as model.h describes.
template <class Model, int Revision>
struct EntryPoint {
  static_assert(kDeclaresBlock<Model>,
                "the model states no variables: declare kVariables (or kSignature)");
  using Block = ModelBlock<Model>;
  static_assert(SignatureAgrees<Model>(),
                "the model's kSignature is not the signature of its variables");
  using Traits = RevisionTraits<Revision>;

  static std::int32_t Call(std::uint32_t mode, BlockRecord* record, void* extra) {
    [[maybe_unused]] typename Traits::Guard guard;
    if (mode == kCalculate) [[likely]] {
      if (record == nullptr) return kDone;
      Block* block = static_cast<Block*>(record->InstanceSlot);
      if (block == nullptr) return kDone;
      block->Bind(record->StorageBase);
      Model::Evaluate(*block, extra);
      record->InstanceSlot = block;
      return kDone;
    }
    return Other(mode, record, extra);
  }

 private:
  [[gnu::noinline]] static std::int32_t Other(std::uint32_t mode, BlockRecord* record,
                                              void* extra) {
    switch (mode) {
      case kInit:
        if (record == nullptr) return kDone;
        // The revision mark comes first and stays even if memory runs out.
        record->FlagByte |= Traits::kInitFlag;
        // Whatever the slot held is overwritten unread: a fresh record's slot
        // is undefined, so nothing there may be destroyed.
        record->InstanceSlot = new (std::nothrow) Block(record);
        return kDone;
      case kCleanup: {
        if (record == nullptr) return kDone;
        Block* block = static_cast<Block*>(record->InstanceSlot);
        if (block == nullptr) return kDone;
        delete block;
        // A second Cleanup, or a Calculate before the next Init, then finds
        // null and does nothing instead of touching released memory.
        record->InstanceSlot = nullptr;
        return kDone;
      }
      case kCheckVariables: {
        const char* text = static_cast<const char*>(extra);
        return text != nullptr && SameText(text, Block::kSignature.text) ? kDone : kBadVariables;
      }
      default:
        return kDone;
    }
  }
};

}  // namespace vexb
