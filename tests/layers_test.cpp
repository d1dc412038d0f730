// blockhost's rooms on their floors (tests/support/blockhost_rooms.h): every
// source of tools/blockhost read, every include of one of its own headers
// held to the table. A fault names the file and line of an include from a
// room to one above it, or between rooms of one floor that include each
// other, and a file in a folder the table does not hold.
//
// The test prints the include graph's figures: the rooms, the arrows between
// them, how many run up a floor and how many cycles they make. With
// VEXB_LAYERS_SOURCE naming another tools/blockhost (a checkout of an older
// commit), it judges that one instead:
//   git worktree add /tmp/old OLD && VEXB_LAYERS_SOURCE=/tmp/old/tools/blockhost build/native/bin/blockhost_layers
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "blockhost_rooms.h"

namespace vexb::test {
namespace {

namespace fs = std::filesystem;

// The room of a file named from tools/blockhost: its first folder, or the
// top ("") for a file there.
std::string RoomOf(const std::string& path) {
  const std::size_t slash = path.find('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

const BlockhostRoom* FindRoom(const std::string& folder) {
  for (const BlockhostRoom& room : kBlockhostRooms)
    if (room.folder == folder) return &room;
  return nullptr;
}

std::string Shown(const std::string& room) { return room.empty() ? "the top" : room + "/"; }

// One include of a header of tools/blockhost: where it stands and what it
// names.
struct Include {
  std::string file;  // named from tools/blockhost
  int line;
  std::string header;    // as it is written
  std::string from, to;  // their rooms
};

// Every source of the folder, named from it, in order.
std::vector<std::string> Sources(const fs::path& folder) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp"))
      files.push_back(entry.path().lexically_relative(folder).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The includes of headers that the folder holds (`#include "room/name.h"`);
// those of other libraries (host/, the framework's) are none of its rooms'.
std::vector<Include> IncludesOf(const fs::path& folder, const std::string& file) {
  std::vector<Include> includes;
  std::ifstream in(folder / file);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line.compare(hash, 10, "#include \"") != 0) continue;
    const std::size_t start = hash + 10, end = line.find('"', start);
    if (end == std::string::npos) continue;
    const std::string header = line.substr(start, end - start);
    std::error_code error;
    if (!fs::is_regular_file(folder / header, error)) continue;
    includes.push_back({file, number, header, RoomOf(file), RoomOf(header)});
  }
  return includes;
}

// Which rooms each room reaches through the arrows; itself only where a
// cycle leads back to it.
using Arrows = std::set<std::pair<std::string, std::string>>;
using Reach = std::map<std::string, std::set<std::string>>;
Reach Reachable(const Arrows& arrows) {
  Reach reach;
  for (const auto& [from, to] : arrows) reach[from].insert(to);
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& [from, targets] : reach) {
      std::set<std::string> more;
      for (const std::string& to : targets)
        if (const auto next = reach.find(to); next != reach.end())
          more.insert(next->second.begin(), next->second.end());
      for (const std::string& room : more) grew |= targets.insert(room).second;
    }
  }
  return reach;
}

bool Reaches(const Reach& reach, const std::string& from, const std::string& to) {
  const auto found = reach.find(from);
  return found != reach.end() && found->second.count(to) > 0;
}

// What the folder's includes come to: each fault in words, and the figures.
struct Judged {
  std::vector<std::string> faults;
  std::set<std::string> rooms;
  Arrows arrows;                           // between two rooms, each once
  Arrows up;                               // of them, those running up a floor
  std::set<std::set<std::string>> cycles;  // rooms that reach each other, each group once
  std::string Figures() const {
    std::string text = std::to_string(rooms.size()) + " rooms, " + std::to_string(arrows.size()) +
                       " arrows between them, " + std::to_string(up.size()) + " running up a floor, " +
                       std::to_string(cycles.size()) + " cycles";
    std::string shown;
    for (const std::set<std::string>& cycle : cycles) {
      shown += shown.empty() ? " (" : "; ";
      for (const std::string& room : cycle) shown += (room == *cycle.begin() ? "" : " ") + Shown(room);
    }
    return text + shown + (shown.empty() ? "" : ")");
  }
};

Judged Judge(const fs::path& folder) {
  Judged judged;
  std::vector<Include> includes;
  for (const std::string& file : Sources(folder)) {
    judged.rooms.insert(RoomOf(file));
    if (FindRoom(RoomOf(file)) == nullptr)
      judged.faults.push_back(file + ": in " + Shown(RoomOf(file)) +
                              ", a room that tests/support/blockhost_rooms.h does not hold");
    for (Include& include : IncludesOf(folder, file)) includes.push_back(std::move(include));
  }
  for (const Include& include : includes)
    if (include.from != include.to) judged.arrows.insert({include.from, include.to});
  const Reach reach = Reachable(judged.arrows);
  for (const Include& include : includes) {
    const BlockhostRoom* from = FindRoom(include.from);
    const BlockhostRoom* to = FindRoom(include.to);
    if (from == nullptr || to == nullptr || include.from == include.to) continue;
    const std::string where =
        include.file + ":" + std::to_string(include.line) + ": includes \"" + include.header + "\"";
    if (to->floor > from->floor) {
      judged.up.insert({include.from, include.to});
      judged.faults.push_back(where + ", of " + Shown(include.to) + " (floor " + std::to_string(to->floor) +
                              "), above " + Shown(include.from) + " (floor " + std::to_string(from->floor) + ")");
    } else if (to->floor == from->floor && Reaches(reach, include.to, include.from)) {
      judged.faults.push_back(where + ": " + Shown(include.to) + " includes " + Shown(include.from) +
                              " in turn, both on floor " + std::to_string(from->floor) + ", a cycle");
    }
  }
  for (const std::string& room : judged.rooms) {
    std::set<std::string> group = {room};
    for (const std::string& other : judged.rooms)
      if (other != room && Reaches(reach, room, other) && Reaches(reach, other, room)) group.insert(other);
    if (group.size() > 1) judged.cycles.insert(group);
  }
  return judged;
}

TEST(BlockhostLayers, NoRoomIncludesOneAboveItOrMakesACycle) {
  const char* other = std::getenv("VEXB_LAYERS_SOURCE");
  const fs::path folder =
      other != nullptr && *other != '\0' ? fs::path(other) : fs::path(VEXB_SOURCE_DIR) / "tools" / "blockhost";
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  const Judged judged = Judge(folder);
  std::cout << folder.string() << ": " << judged.Figures() << "\n";
  for (const std::string& fault : judged.faults) ADD_FAILURE() << fault;
  EXPECT_TRUE(judged.cycles.empty()) << judged.Figures();
}

// The judge on small trees, each with the fault it must name: an include up
// a floor, two rooms of a floor that include each other (each include
// named), a cycle through a lower floor, a folder of no room; and what is
// no fault: down a floor, within a room, one way along a floor, another
// library's header.
TEST(BlockhostLayers, TheJudgeNamesEachFaultAtItsLine) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // path, text
    std::vector<std::string> faults;
  };
  const std::string core = "#pragma once\n";
  const std::vector<Case> cases = {
      {"up a floor",
       {{"core/a.h", "#pragma once\n#include \"checks/b.h\"\n"}, {"checks/b.h", core}},
       {"core/a.h:2: includes \"checks/b.h\", of checks/ (floor 3), above core/ (floor 0)"}},
      {"two rooms of one floor that include each other",
       {{"checks/a.cpp", "#include \"fuzz/b.h\"\n"},
        {"fuzz/b.h", core},
        {"fuzz/b.cpp", "\n#include \"checks/a.h\"\n"},
        {"checks/a.h", core}},
       {"checks/a.cpp:1: includes \"fuzz/b.h\": fuzz/ includes checks/ in turn, both on floor 3, a cycle",
        "fuzz/b.cpp:2: includes \"checks/a.h\": checks/ includes fuzz/ in turn, both on floor 3, a cycle"}},
      {"a cycle through a lower floor",
       {{"image/a.h", "#include \"core/b.h\"\n"}, {"core/b.h", "#include \"image/a.h\"\n"}},
       {"core/b.h:1: includes \"image/a.h\", of image/ (floor 1), above core/ (floor 0)"}},
      {"a folder of no room",
       {{"extra/a.cpp", "#include \"core/b.h\"\n"}, {"core/b.h", core}},
       {"extra/a.cpp: in extra/, a room that tests/support/blockhost_rooms.h does not hold"}},
      {"down, within a room, along a floor one way, another library",
       {{"commands/a.cpp", "#include \"core/b.h\"\n#include \"commands/a.h\"\n#include \"host/host_block.h\"\n"},
        {"commands/a.h", core},
        {"core/b.h", core},
        {"checks/c.cpp", "  #include \"fuzz/d.h\"\n"},
        {"fuzz/d.h", core},
        {"main.cpp", "#include \"commands/a.h\"\n"}},
       {}},
  };
  const fs::path work = fs::path(VEXB_WORK_DIR) / "trees";
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    const fs::path tree = work / std::to_string(k);
    fs::remove_all(tree);
    for (const auto& [path, text] : c.files) {
      fs::create_directories((tree / path).parent_path());
      std::ofstream(tree / path) << text;
    }
    EXPECT_EQ(Judge(tree).faults, c.faults);
  }
}

// The table itself: every room once, on a floor from 0, with what it holds;
// the top above all; and every room a folder of tools/blockhost (every
// folder there a room: the first test).
TEST(BlockhostLayers, TheTableHoldsEachRoomOnceWithTheTopAboveAll) {
  std::set<std::string_view> seen;
  for (const BlockhostRoom& room : kBlockhostRooms) {
    EXPECT_TRUE(seen.insert(room.folder).second) << room.folder;
    EXPECT_GE(room.floor, 0) << room.folder;
    EXPECT_FALSE(room.holds.empty()) << room.folder;
  }
  const BlockhostRoom* top = FindRoom("");
  ASSERT_NE(top, nullptr);
  for (const BlockhostRoom& room : kBlockhostRooms)
    if (!room.folder.empty()) {
      EXPECT_LT(room.floor, top->floor) << room.folder;
      EXPECT_TRUE(fs::is_directory(fs::path(VEXB_SOURCE_DIR) / "tools" / "blockhost" / std::string(room.folder)))
          << room.folder;
    }
}

}  // namespace
}  // namespace vexb::test
