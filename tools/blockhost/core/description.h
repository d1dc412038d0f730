// What a plug-in says of its variables, as data in its file (image/ reads
// it) and as the workers are told it: the text of the description is
//   vexblocks description 1
//   model <the model's C++ name>
//   signature <its StructureSignature>
//   V<k> <role> <name>          one line per variable, k from 0
// role: a Role by its name (RoleName: signal, input, output, ...).
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <vexblocks/variables.h>

namespace vexb::blockhost {

struct DescribedVariable {
  std::string name;
  Role role = Role::kSignal;
};

struct Description {
  std::string model;
  std::string signature;
  std::vector<DescribedVariable> variables;
};

// The plug-in's description of its variables (name and role of each), which
// names them where a user may; empty when its file describes none.
using Described = std::vector<DescribedVariable>;

// The role of that name, as RoleName gives it; none for a name of no role.
// Every role the framework names is found, however many there are.
inline std::optional<Role> RoleByName(std::string_view name) {
  // RoleName answers "?" past the last role.
  for (unsigned number = 0; number <= std::numeric_limits<std::underlying_type_t<Role>>::max(); ++number) {
    const Role role = static_cast<Role>(number);
    const std::string_view known = RoleName(role);
    if (known == "?") break;
    if (name == known) return role;
  }
  return std::nullopt;
}

// "V8 (limited)", or "V8" where `variables` (the plug-in's description of
// its variables, empty when there is none) does not name it.
inline std::string VariableName(std::size_t k, const std::vector<DescribedVariable>& variables) {
  std::string name = "V" + std::to_string(k);
  if (k < variables.size()) name += " (" + variables[k].name + ")";
  return name;
}

}  // namespace vexb::blockhost
