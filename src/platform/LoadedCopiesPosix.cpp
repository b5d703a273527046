// Other copies of the library in this process, read from the loaded objects' own dynamic sections. Asks
// the loader nothing that waits for its big lock: dlopen, dlsym and dladdr wait while another thread's
// dlopen runs module constructors, and such a constructor may wait for a lock that the host holds
// around its first factory call.
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ZorvSkivExports.h"
#include "platform/Platform.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace platform {
namespace {

// The process that loaded the library. A forked child is another one: its loader may have been copied
// in the middle of a change of another thread's, so the child never reads its lists.
const pid_t gLoadedIn = ::getpid();

// A pointer of the dynamic section: glibc's loader rebases them in place, other loaders leave them
// relative to the object's base.
template <typename T>
const T* rebased(ElfW(Addr) value, ElfW(Addr) base) {
  return reinterpret_cast<const T*>(value < base ? value + base : value);
}

// The symbol index of a relocation's info word.
inline std::size_t relocatedSymbol(ElfW(Xword) info) {
#if UINTPTR_MAX > 0xFFFFFFFFu
  return ELF64_R_SYM(info);
#else
  return ELF32_R_SYM(info);
#endif
}

// What one loaded object's dynamic section tells: its symbols, their names and hash tables, and its
// eager relocations.
struct DynamicTables {
  const ElfW(Sym) * symbols = nullptr;
  const char* names = nullptr;
  const std::uint32_t* gnuHash = nullptr;
  const ElfW(Word) * sysvHash = nullptr;
  const ElfW(Rela) * relocations = nullptr;
  std::size_t relocationBytes = 0;

  DynamicTables(const ElfW(Dyn) * dynamic, ElfW(Addr) base) {
    for (; dynamic != nullptr && dynamic->d_tag != DT_NULL; ++dynamic) {
      const ElfW(Addr) value = dynamic->d_un.d_ptr;
      switch (dynamic->d_tag) {
        case DT_SYMTAB:
          symbols = rebased<ElfW(Sym)>(value, base);
          break;
        case DT_STRTAB:
          names = rebased<char>(value, base);
          break;
        case DT_GNU_HASH:
          gnuHash = rebased<std::uint32_t>(value, base);
          break;
        case DT_HASH:
          sysvHash = rebased<ElfW(Word)>(value, base);
          break;
        case DT_RELA:
          relocations = rebased<ElfW(Rela)>(value, base);
          break;
        case DT_RELASZ:
          relocationBytes = dynamic->d_un.d_val;
          break;
        default:
          break;
      }
    }
  }

  // The symbol named name in the object's table, or null.
  const ElfW(Sym) * find(const char* name) const {
    if (symbols == nullptr || names == nullptr) {
      return nullptr;
    }
    if (gnuHash != nullptr) {
      std::uint32_t hash = 5381;
      for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(name); *byte != 0; ++byte) {
        hash = hash * 33 + *byte;
      }
      const std::uint32_t buckets = gnuHash[0];
      const std::uint32_t first = gnuHash[1];
      const std::uint32_t bloomWords = gnuHash[2];
      const std::uint32_t* const bucket = reinterpret_cast<const std::uint32_t*>(
          reinterpret_cast<const ElfW(Addr)*>(gnuHash + 4) + bloomWords);
      const std::uint32_t* const chain = bucket + buckets;
      if (buckets == 0) {
        return nullptr;
      }
      for (std::uint32_t index = bucket[hash % buckets]; index >= first; ++index) {
        const std::uint32_t entry = chain[index - first];
        if ((entry | 1) == (hash | 1) && std::strcmp(names + symbols[index].st_name, name) == 0) {
          return &symbols[index];
        }
        if ((entry & 1) != 0) {
          break;
        }
      }
      return nullptr;
    }
    if (sysvHash != nullptr && sysvHash[0] != 0) {
      unsigned long hash = 0;
      for (const unsigned char* byte = reinterpret_cast<const unsigned char*>(name); *byte != 0; ++byte) {
        hash = (hash << 4) + *byte;
        const unsigned long high = hash & 0xf0000000ul;
        hash = (hash ^ (high >> 24)) & ~high;
      }
      const ElfW(Word)* const bucket = sysvHash + 2;
      const ElfW(Word)* const chain = bucket + sysvHash[0];
      for (ElfW(Word) index = bucket[hash % sysvHash[0]]; index != STN_UNDEF; index = chain[index]) {
        if (std::strcmp(names + symbols[index].st_name, name) == 0) {
          return &symbols[index];
        }
      }
    }
    return nullptr;
  }

  // True when the object defines every export of the library itself.
  bool definesExports() const {
    for (const char* name : kExports) {
      const ElfW(Sym)* const symbol = find(name);
      if (symbol == nullptr || symbol->st_shndx == SHN_UNDEF || symbol->st_value == 0) {
        return false;
      }
    }
    return true;
  }

  // Where the object's own reference to name leads once the loader bound it, or null when it has no
  // eager relocation of it.
  const void* boundAddress(const char* name, ElfW(Addr) base) const {
    for (std::size_t i = 0; relocations != nullptr && i < relocationBytes / sizeof(ElfW(Rela)); ++i) {
      const std::size_t symbol = relocatedSymbol(relocations[i].r_info);
      if (symbol != STN_UNDEF && std::strcmp(names + symbols[symbol].st_name, name) == 0) {
        return *reinterpret_cast<const void* const*>(base + relocations[i].r_offset);
      }
    }
    return nullptr;
  }
};

// One loaded object that is a copy of the library.
struct Copy {
  std::string path;
  const void* bound;  // where its own PluginCloseLog reference leads, or null
};

struct Search {
  const void* own;         // an address inside this copy
  const void* reached;     // where this copy's own PluginCloseLog reference leads
  ElfW(Addr) ownBase = 0;  // of the object holding own, once found
  ElfW(Addr) reachedBase = 0;
  std::vector<std::pair<ElfW(Addr), ElfW(Addr)>> segments;  // [start, end) of this namespace's objects
  std::vector<ElfW(Addr)> segmentBases;
  std::vector<Copy> copies;
  std::vector<ElfW(Addr)> copyBases;
};

bool contains(const dl_phdr_info& info, const void* address) {
  const ElfW(Addr) at = reinterpret_cast<ElfW(Addr)>(address);
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    const ElfW(Addr) start = info.dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && at >= start && at < start + segment.p_memsz) {
      return true;
    }
  }
  return false;
}

void consider(Search& search, const char* name, ElfW(Addr) base, const ElfW(Dyn) * dynamic) {
  if (name == nullptr || name[0] == '\0' || dynamic == nullptr) {
    return;  // the program and the vDSO
  }
  const DynamicTables tables(dynamic, base);
  if (tables.definesExports()) {
    search.copies.push_back(Copy{name, tables.boundAddress("PluginCloseLog", base)});
    search.copyBases.push_back(base);
  }
}

// Under the loader's list lock, which no module constructor waits behind: this namespace's objects.
int visit(dl_phdr_info* info, std::size_t /*size*/, void* data) {
  Search& search = *static_cast<Search*>(data);
  if (contains(*info, search.own)) {
    search.ownBase = info->dlpi_addr;
  }
  if (contains(*info, search.reached)) {
    search.reachedBase = info->dlpi_addr;
  }
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD) {
      search.segments.emplace_back(info->dlpi_addr + segment.p_vaddr,
                                   info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
      search.segmentBases.push_back(info->dlpi_addr);
    }
  }
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
      consider(search, info->dlpi_name, info->dlpi_addr,
               reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
    }
  }
  return 0;
}

// The objects of the other link-map namespaces, which dlmopen makes and dl_iterate_phdr does not
// list, read as a debugger reads them: without a lock. A dlmopen or dlclose of another thread meanwhile
// can free what is read; README's Limits tell the host to keep them apart from the first open.
void visitOtherNamespaces(Search& search) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
  if (_r_debug.r_version < 2) {
    return;  // a single namespace
  }
  // The first namespace's r_debug is the head of an r_debug_extended list; the compiler sees only the
  // shorter struct that the header declares it as.
  const void* head = &_r_debug;
#if defined(__GNUC__)
  asm("" : "+r"(head));
#endif
  const r_debug_extended* space = static_cast<const r_debug_extended*>(head)->r_next;
  for (int spaces = 0; space != nullptr && spaces < 64; space = space->r_next, ++spaces) {
    int objects = 0;
    for (const link_map* map = space->base.r_map; map != nullptr && objects < 4096;
         map = map->l_next, ++objects) {
      consider(search, map->l_name, map->l_addr, map->l_ld);
    }
  }
#else
  (void)search;
#endif
}

ElfW(Addr) baseHolding(const Search& search, const void* address) {
  const ElfW(Addr) at = reinterpret_cast<ElfW(Addr)>(address);
  for (std::size_t i = 0; i < search.segments.size(); ++i) {
    if (at >= search.segments[i].first && at < search.segments[i].second) {
      return search.segmentBases[i];
    }
  }
  return 0;
}

}  // namespace

void forEachOtherLoadedCopy(const void* own, void (*found)(const char* path, void* context),
                            void* context) noexcept {
  if (::getpid() != gLoadedIn) {
    return;
  }
  try {
    Search search;
    search.own = own;
    search.reached = reinterpret_cast<const void*>(&PluginCloseLog);
    dl_iterate_phdr(visit, &search);
    visitOtherNamespaces(search);
    for (std::size_t i = 0; i < search.copies.size(); ++i) {
      const ElfW(Addr) base = search.copyBases[i];
      // This copy; the copy that interposes this one's exports, so that both write one log; and a copy
      // whose own calls this one interposes, which its modules' calls then reach too.
      if (base == search.ownBase || base == search.reachedBase ||
          (search.copies[i].bound != nullptr &&
           baseHolding(search, search.copies[i].bound) == search.ownBase)) {
        continue;
      }
      found(search.copies[i].path.c_str(), context);
    }
  } catch (const std::bad_alloc&) {  // the log goes on without the check
  }
}

}  // namespace platform
}  // namespace skiv
}  // namespace zorv
