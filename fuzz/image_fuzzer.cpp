// The plug-in file reader of blockhost inspect under libFuzzer: any bytes give
// an image or a ReadError, never a read outside them (ASan) nor undefined
// behaviour (UBSan), and in bounded time.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "image/image.h"
#include <vexblocks/service_names.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const vexb::image::Image image = vexb::image::Read(bytes);
    // Every text the reader returns was copied out of the input.
    std::size_t total = image.machine_name.size();
    for (const std::string& name : image.exports) total += name.size();
    for (const vexb::image::Import& import : image.imports) total += import.dll.size() + import.functions.size();
    if (image.version)
      for (const auto& [key, value] : image.version->strings) total += key.size() + value.size();
    for (const std::string& library : image.needed) total += library.size();
    if (image.signature) total += image.signature->certificates.size();
    (void)total;
  } catch (const vexb::image::ReadError&) {
  }
  static const std::vector<std::string_view> names(vexb::kServiceNames.begin(), vexb::kServiceNames.end());
  if (vexb::image::NameBlockRun(bytes, names) > names.size()) __builtin_trap();
  return 0;
}
