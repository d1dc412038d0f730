// The writable memory of a loaded plug-in's own image, kept as it was right
// after the load and copied back before each fuzz run, so that every run
// starts from the plug-in's fresh state without a reload: the segments an
// ELF object loads writable (less the part made read-only after relocation),
// the sections a PE image maps writable (IMAGE_SCN_MEM_WRITE: .data, .bss,
// the import table, .tls, ...), read from the image in memory.
//
// What a copy back resets: every byte of the image's own writable memory,
// that is every global and static of the plug-in (counters, flags, caches,
// lists and pools whose storage is in the image) and the pointers it keeps.
// What it cannot reset: memory the plug-in allocated. A block that a run
// allocated and a global points to is leaked (the global gets back the value
// it had after the load); a block that the load allocated keeps what the
// runs wrote into it, and one that a run freed or moved is pointed to again
// after it was freed. Nor thread-local storage, the C runtime's state (errno,
// rand, atexit registrations) or other libraries' and the system's. A plug-in
// whose state lives there is not seen fresh by the copy alone: that is why a
// run that fails is played again in a fresh worker, whose verdict counts.
#pragma once

#include <cstddef>
#include <vector>

namespace vexb::blockhost {

class ModuleSnapshot {
 public:
  // Keeps the writable memory of the loaded image that holds `address`;
  // false (and nothing kept) when no such image is found.
  bool Take(const void* address);
  // Writes back what Take kept.
  void Restore() const;
  bool taken() const { return taken_; }
  // The bytes kept, for the report.
  std::size_t bytes() const;

 private:
  struct Region {
    unsigned char* at;
    std::vector<unsigned char> bytes;
  };
  std::vector<Region> regions_;
  bool taken_ = false;
};

}  // namespace vexb::blockhost
