// A model that states no signature: refused.
namespace local {
struct Plain {};
}  // namespace local
