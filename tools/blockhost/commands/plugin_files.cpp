// The plug-in files of a command line: files as given, folders as the
// plug-in files they hold.
#include <algorithm>
#include <filesystem>

#include "commands/commands.h"
#include "core/text.h"

namespace vexb::blockhost {

// Given in lower case, because PluginFiles lowers each file's extension before it compares.
std::vector<std::string> PluginExtensions() { return {".dll", ".so"}; }

// Each path is handled in the order given. A path that is not a folder, including one that is
// missing or whose status cannot be read, is passed on unchanged. A folder adds only its regular
// files, without searching subfolders, sorted within that folder. The first folder with no
// matching file ends the call with its Error.
std::vector<std::string> PluginFiles(const std::vector<std::string>& paths,
                                     const std::vector<std::string>& extensions) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
      files.push_back(path);
      continue;
    }
    std::vector<std::string> found;
    // A folder that cannot be opened leaves the iterator at its end, so it is reported as holding
    // no files.
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
      // "PAIRSPLIT_R2.DLL" gives ".DLL", lowered to ".dll".
      const std::string extension = Lower(entry.path().extension().string());
      if (entry.is_regular_file(error) &&
          std::find(extensions.begin(), extensions.end(), extension) != extensions.end())
        found.push_back((fs::path(path) / entry.path().filename()).string());
    }
    if (found.empty()) {
      std::string kinds;
      // With PluginExtensions this reads ".dll or .so".
      for (const std::string& extension : extensions) kinds += (kinds.empty() ? "" : " or ") + extension;
      throw Error(kNothingChecked, path + ": a folder with no " + kinds + " files");
    }
    // The sort is by byte, so "B.dll" comes before "a.dll".
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

// Each path is asked for separately, so a folder with no plug-in file takes one place and the
// other paths still give their files. Any Error other than kNothingChecked goes on at once.
std::vector<PluginFile> FilesToReport(const std::vector<std::string>& paths, const std::vector<std::string>& extensions,
                                      bool json, const std::optional<std::string>& json_file,
                                      const std::optional<std::string>& junit_file, const std::string& title) {
  std::vector<PluginFile> files;
  for (const std::string& path : paths) {
    try {
      for (std::string& file : PluginFiles({path}, extensions)) files.push_back({std::move(file), std::nullopt});
    } catch (const Error& nothing) {
      if (nothing.status() != kNothingChecked) throw;
      files.push_back({path, nothing});
    }
  }
  if (std::all_of(files.begin(), files.end(), [](const PluginFile& file) { return file.nothing.has_value(); })) {
    // The first folder's reason is written into the reports, and then it is thrown as the
    // command's error.
    const Error nothing = files.at(0).nothing.value();
    FinishReport({}, json, json_file, junit_file, title, nothing.what());
    throw nothing;
  }
  return files;
}

std::vector<std::string> PathsOf(const std::vector<PluginFile>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const PluginFile& file : files) paths.push_back(file.path);
  return paths;
}

// The caller must pass an entry whose nothing is set.
PluginOutcome NothingIn(const PluginFile& folder) {
  PluginOutcome outcome;
  outcome.plugin = folder.path;
  outcome.load_status = folder.nothing->status();
  outcome.load_error = folder.nothing->what();
  return outcome;
}

}  // namespace vexb::blockhost
