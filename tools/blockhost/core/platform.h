// The platform this blockhost is built for.
#pragma once

namespace vexb::blockhost {

// The platform blockhost was built for, as the SDK names it: "windows-32",
// "windows-64", "linux-64", "linux-32".
const char* Platform();

}  // namespace vexb::blockhost
