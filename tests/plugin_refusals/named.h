// A signature derived from a list of variables, the framework's header
// included by its bare name.
#include <vexblocks/variables.h>
namespace local {
struct Named {
  static constexpr vexb::Variables kVariables{vexb::Signal("a"), vexb::Signal("b"), vexb::Input("x"), vexb::Output("y"),
                                              vexb::Signal("c")};
};
}  // namespace local
