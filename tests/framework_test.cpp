// The block instance, its accessors and the layout derived from signatures.
#include <gtest/gtest.h>

#include <cstring>

#include <vexblocks/models/balance/balance.h>
#include <vexblocks/models/netshare/netshare.h>
#include <vexblocks/models/pairsplit/pairsplit.h>
#include <vexblocks/models/priorityfill/priorityfill.h>
#include <vexblocks/models/remainder/remainder.h>
#include <vexblocks/models/scaled/scaled.h>
#include "test_block.h"

namespace vexb::test {
namespace {

// Each deliverable's storage size, as the host lays the storage out.
static_assert(models::PairSplit::Block::Sig::kStorageSize == 74);
static_assert(models::PriorityFill::Block::Sig::kStorageSize == 58);
static_assert(models::Remainder::Block::Sig::kStorageSize == 34);
static_assert(models::Balance::Block::Sig::kStorageSize == 34);
static_assert(models::Scaled::Block::Sig::kStorageSize == 42);
static_assert(models::NetShare::Block::Sig::kStorageSize == 50);

// The offsets of V0 to V10: 0, 1, then 2 + 8(k - 2).
using Wide = models::PairSplit::Block::Sig;
static_assert(Wide::Offset(0) == 0 && Wide::Offset(1) == 1 && Wide::Offset(2) == 2);
static_assert(Wide::Offset(5) == 26 && Wide::Offset(10) == 66);
static_assert(Wide::IsSignal(0) && Wide::IsSignal(1) && Wide::IsDouble(2) && Wide::IsDouble(10));

// A signature in another order gets its own offsets.
using Mixed = Signature<"{DSDS}">;
static_assert(Mixed::Offset(1) == 8 && Mixed::Offset(2) == 9 && Mixed::Offset(3) == 17);
static_assert(Mixed::kStorageSize == 18);

// Each model's variables as the models declare them: the signature derived
// from the list, and one letter per variable for its role (s signal, i input,
// o output, b input and output, h held, u unused).
template <class Block>
constexpr FixedString<Block::kVariables + 1> Roles() {
  FixedString<Block::kVariables + 1> roles;
  for (std::size_t k = 0; k < Block::kVariables; ++k) roles.text[k] = "siobhu"[static_cast<int>(Block::RoleOf(k))];
  return roles;
}
template <class Model>
constexpr bool Declares(const char* signature, const char* roles) {
  return SameText(Model::Block::kSignature.text, signature) && SameText(Roles<typename Model::Block>().text, roles);
}
static_assert(Declares<models::PairSplit>("{SSDDDDDDDDD}", "ssiiiibbooo"));
static_assert(Declares<models::PriorityFill>("{SSDDDDDDD}", "ssiiiiioo"));
static_assert(Declares<models::Remainder>("{SSDDDD}", "ssiiio"));
static_assert(Declares<models::Balance>("{SSDDDD}", "ssiiio"));
static_assert(Declares<models::Scaled>("{SSDDDDD}", "ssuiuoi"));
static_assert(Declares<models::NetShare>("{SSDDDDDD}", "ssiiioii"));

// Names find their variables; a name the list does not hold finds none. A
// block declared by a bare signature calls variable k "Vk".
using PairSplitBlock = models::PairSplit::Block;
static_assert(PairSplitBlock::IndexOf("amount1") == 2 && PairSplitBlock::IndexOf("portion2") == 7 &&
              PairSplitBlock::IndexOf("result2") == 10 && PairSplitBlock::IndexOf("signal1") == 1);
static_assert(PairSplitBlock::IndexOf("Portion2") == 11 && PairSplitBlock::IndexOf("") == 11 &&
              PairSplitBlock::IndexOf("V7") == 11);
using Bare = BlockInstance<FixedString("{SSDDDD}")>;
static_assert(Bare::IndexOf("V0") == 0 && Bare::IndexOf("V5") == 5 && Bare::IndexOf("V6") == 6 &&
              Bare::IndexOf("V05") == 6 && Bare::IndexOf("V") == 6 && Bare::IndexOf("v2") == 6);
static_assert(SameText(Roles<Bare>().text, "ssbbbb"));

// A list of variables gives the same signature, offsets and accessor classes
// as the bare signature text.
static_assert(std::is_same_v<models::Remainder::Block::Sig, Bare::Sig>);

using Remainder = models::Remainder::Block;
static_assert(std::is_same_v<std::remove_cvref_t<decltype(std::declval<Remainder&>().Accessor<1>())>, SignalAccessor>);
static_assert(std::is_same_v<std::remove_cvref_t<decltype(std::declval<Remainder&>().Accessor<2>())>, DoubleAccessor>);

TEST(BlockInstance, ConstructionBindsNothingAndTouchesNothing) {
  TestBlock block(4);
  Remainder instance(&block.record());
  EXPECT_EQ(instance.Record, &block.record());
  EXPECT_EQ(instance.Accessor<0>().Index, -1);
  EXPECT_EQ(instance.Accessor<1>().Index, -1);
  EXPECT_EQ(instance.Accessor<5>().Index, -1);
  EXPECT_TRUE(block.GuardsIntact());
}

TEST(BlockInstance, BindPointsAccessorKAtVkAndFollowsAMove) {
  TestBlock block(4);
  Remainder instance(&block.record());
  for (int copy = 0; copy < 2; ++copy) {
    unsigned char* base = block.storage(copy);
    instance.Bind(base);
    EXPECT_EQ(instance.Accessor<0>().Address, base);
    EXPECT_EQ(instance.Accessor<1>().Address, base + 1);
    EXPECT_EQ(instance.Accessor<2>().Address, base + 2);
    EXPECT_EQ(instance.Accessor<3>().Address, base + 10);
    EXPECT_EQ(instance.Accessor<4>().Address, base + 18);
    EXPECT_EQ(instance.Accessor<5>().Address, base + 26);
    EXPECT_EQ(instance.Accessor<0>().Index, 0);
    EXPECT_EQ(instance.Accessor<3>().Index, 3);
    EXPECT_EQ(instance.Accessor<5>().Index, 5);
  }
  EXPECT_TRUE(block.GuardsIntact());
}

TEST(Accessors, ExtraInfoIsZeroAndDataAddressIsTheAddress) {
  TestBlock block(4);
  Remainder instance(&block.record());
  instance.Bind(block.storage());
  const VarAccessor* accessors[] = {&instance.Accessor<0>(), &instance.Accessor<1>(), &instance.Accessor<2>(),
                                    &instance.Accessor<5>()};
  void* addresses[] = {block.storage(), block.storage() + 1, block.storage() + 2, block.storage() + 26};
  for (std::size_t i = 0; i < std::size(accessors); ++i) {
    EXPECT_EQ(accessors[i]->ExtraInfo(), 0);
    EXPECT_EQ(accessors[i]->DataAddress(), addresses[i]);
  }
}

TEST(Accessors, MisalignedDoublesReadAndWriteExactly) {
  TestBlock block(4);
  Bare instance(&block.record());
  instance.Bind(block.storage());
  ASSERT_EQ(reinterpret_cast<std::uintptr_t>(instance.Accessor<3>().Address) % 8, 4u);
  const double values[] = {-0.0, 0x1.fffffffffffffp+1023, 0x1p-1074, FromBits(0x7FF4000000000123)};
  for (double value : values) {
    instance.Set<3>(value);
    EXPECT_EQ(Bits(block.Get(3)), Bits(value));
    EXPECT_EQ(Bits(instance.Get<3>()), Bits(value));
  }
  EXPECT_EQ(block.Signal(0), 0x5A);
  EXPECT_EQ(block.Signal(1), 0xC3);
  EXPECT_TRUE(block.GuardsIntact());
}

}  // namespace
}  // namespace vexb::test
