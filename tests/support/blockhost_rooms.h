// blockhost's rooms (the folders of tools/blockhost) and their floors: a
// room includes the headers of rooms on lower floors, and of rooms on its
// own floor as long as no two of them include each other, never of a room
// above it. The one table of them: the layers test holds every include of
// tools/blockhost to it, and the layout that docs/developing.md gives is the
// same list.
#pragma once

#include <string_view>

namespace vexb::test {

struct BlockhostRoom {
  std::string_view folder;  // under tools/blockhost; empty: the files at its top
  int floor;
  std::string_view holds;
};

inline constexpr BlockhostRoom kBlockhostRooms[] = {
    {"core", 0,
     "the words every room shares: the error and the exit statuses, the protocol's requests and replies, "
     "verdicts and endings, the fuzz rules' ids, values and steps, the description of a plug-in's variables, "
     "what starts a worker and what confines it, the platform"},
    {"image", 1, "the file reader, what a file describes of its variables, and the facts inspect reports"},
    {"process", 1, "the process layer, a half per platform"},
    {"report", 1, "the reports: text, JSON, JUnit, the HTML page and the plots"},
    {"plugin", 2, "a plug-in loaded in this process, its signature, and every call into it, told and traced"},
    {"sandbox", 2, "what confines a worker; above process/, whose processes it starts"},
    {"wine", 2, "the wine prefix a Windows worker runs in, made once and made again"},
    {"contract", 2, "what the contract asks of every call: the values a host gives, what a call must leave"},
    {"checks", 3, "the checks by area and their registry, and the steps of a run"},
    {"fuzz", 3, "a fuzz run and the rules each call is held to, and the corpus format"},
    {"worker", 4, "the worker, the supervisor's side of it, and the choice of a plug-in's worker"},
    {"campaign", 5, "a fuzz campaign in lanes of workers, its shards' lots merged, and the shrinker"},
    {"commands", 6, "a file a command, the helpers they share, each in a file named for it, and the command line"},
    {"", 7, "main.cpp"},
};

}  // namespace vexb::test
