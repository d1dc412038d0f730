#include "plugin/snapshot.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <link.h>
#include <unistd.h>
#endif

namespace vexb::blockhost {
namespace {

// Copies a plug-in's writable memory as its image holds it. Where a
// sanitizer instruments the plug-in, the gaps it leaves between globals are
// poisoned; the copy takes and gives back those bytes too, so it goes
// unchecked, byte by byte (a library call would be checked again).
#if defined(VEXB_SANITIZED)
__attribute__((no_sanitize("address", "undefined")))
#endif
void CopyImageBytes(unsigned char* to, const unsigned char* from, std::size_t size) {
#if defined(VEXB_SANITIZED)
  volatile unsigned char* const out = to;
  const volatile unsigned char* const in = from;
  for (std::size_t i = 0; i < size; ++i) out[i] = in[i];
#else
  std::memcpy(to, from, size);
#endif
}

// The bytes of [at, at + size) of the plug-in's image.
std::vector<unsigned char> ImageBytes(const unsigned char* at, std::size_t size) {
  std::vector<unsigned char> bytes(size);
  CopyImageBytes(bytes.data(), at, size);
  return bytes;
}

}  // namespace

#if defined(_WIN32)

bool ModuleSnapshot::Take(const void* address) {
  regions_.clear();
  taken_ = false;
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module))
    return false;
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if ((section->Characteristics & IMAGE_SCN_MEM_WRITE) == 0) continue;
    const std::size_t size = section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
    unsigned char* const end = base + section->VirtualAddress + size;
    // Only the pages mapped writable now (the loader may have made some of a
    // writable section read-only after binding): what the plug-in cannot
    // write cannot change.
    for (unsigned char* at = base + section->VirtualAddress; at < end;) {
      MEMORY_BASIC_INFORMATION info;
      if (VirtualQuery(at, &info, sizeof info) == 0) break;
      unsigned char* const next = std::min(end, static_cast<unsigned char*>(info.BaseAddress) + info.RegionSize);
      const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
      if ((info.Protect & writable) != 0) regions_.push_back({at, ImageBytes(at, std::size_t(next - at))});
      at = next;
    }
  }
  taken_ = true;
  return true;
}

#else

namespace {

struct Search {
  std::uintptr_t address;
  std::vector<std::pair<unsigned char*, std::size_t> > ranges;
  bool found = false;
};

int Visit(dl_phdr_info* info, std::size_t, void* data) {
  Search& search = *static_cast<Search*>(data);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && search.address >= start && search.address < start + segment.p_memsz) holds = true;
  }
  if (!holds) return 0;
  // The part of the writable segment that the loader makes read-only after
  // relocation ends at a page boundary below the end of its range.
  const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  std::uintptr_t relro_start = 0, relro_end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_GNU_RELRO) continue;
    relro_start = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
    relro_end = (info->dlpi_addr + segment.p_vaddr + segment.p_memsz) & ~(page - 1);
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) == 0) continue;
    std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    const std::uintptr_t end = start + segment.p_memsz;
    if (relro_start <= start && start < relro_end) start = relro_end;
    // The loader's addresses are numbers; the memory there is the module's.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (start < end) search.ranges.emplace_back(reinterpret_cast<unsigned char*>(start), end - start);
  }
  search.found = true;
  return 1;
}

}  // namespace

bool ModuleSnapshot::Take(const void* address) {
  regions_.clear();
  taken_ = false;
  Search search{reinterpret_cast<std::uintptr_t>(address), {}};
  dl_iterate_phdr(Visit, &search);
  if (!search.found) return false;
  for (const auto& [at, size] : search.ranges) regions_.push_back({at, ImageBytes(at, size)});
  taken_ = true;
  return true;
}

#endif

void ModuleSnapshot::Restore() const {
  for (const Region& region : regions_) CopyImageBytes(region.at, region.bytes.data(), region.bytes.size());
}

std::size_t ModuleSnapshot::bytes() const {
  std::size_t total = 0;
  for (const Region& region : regions_) total += region.bytes.size();
  return total;
}

}  // namespace vexb::blockhost
