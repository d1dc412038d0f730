// A signature from a header that only the calling folder's include
// directories (extra/) find.
#include "helper.h"
namespace local {
struct Helped {
  static constexpr vexb::FixedString kSignature = HELPED_SIGNATURE;
};
}  // namespace local
