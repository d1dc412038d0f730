// The wine prefix a Windows worker runs in: made once where it is missing,
// and blockhost's own made again where no worker starts in it. Several
// lanes, and several blockhost processes, take turns to make one.
#pragma once

#include <filesystem>
#include <string>

#include "core/loader.h"

namespace vexb::blockhost {

// Makes the loader's wine prefix where it is missing, once per prefix in
// this process, and says on standard error that it takes a while; an empty
// text, or why it could not be made.
std::string PrepareLoader(const Loader& loader, double seconds);

// Makes blockhost's own prefix again after no worker started in it (`why`
// says so on standard error), once per process; true when a worker may start
// now. Not a WINEPREFIX, nor a prefix that this process made itself (made
// again, it would be the same). Where another blockhost made it again since
// `failed_at`, this one only tries again. The prefix is moved aside before it
// is made again, so that the new one is another folder to a wineserver still
// running for the old. False with the reason in `error` where it could not
// be made.
bool MakePrefixAgain(const Loader& loader, const std::string& why, std::filesystem::file_time_type failed_at,
                     double seconds, std::string& error);

}  // namespace vexb::blockhost
