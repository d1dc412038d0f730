// A shard: one of the runs that share a command's work among machines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexb::blockhost {

// One of the N runs that share a command's work among machines (--shard
// K/N): it takes every `count`-th item of the work from the `index`-th,
// counting from 0: check the plug-in files, fuzz the lots of seeds. The
// whole work is shard 0 of 1.
struct Shard {
  unsigned index = 0;
  unsigned count = 1;
  bool Whole() const { return count == 1; }
  bool Takes(std::uint64_t item) const { return item % count == index; }
  // How many of `items` items this shard takes.
  std::uint64_t Size(std::uint64_t items) const { return items / count + (items % count > index ? 1 : 0); }
  // The items of `items` that this shard takes, in their order.
  template <class Item>
  std::vector<Item> Of(const std::vector<Item>& items) const {
    std::vector<Item> taken;
    for (std::size_t k = 0; k < items.size(); ++k)
      if (Takes(k)) taken.push_back(items[k]);
    return taken;
  }
  // "2/4".
  std::string Text() const { return std::to_string(index) + "/" + std::to_string(count); }
};

}  // namespace vexb::blockhost
