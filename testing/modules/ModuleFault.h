// The fault of a test module, which its own one-line file names: a module source is compiled once for
// all the modules it makes, and each module links it with a file that defines kZorvSkivModuleFault as
// the fault's name. The name is also the plugin's declared name.
#ifndef ZORV_SKIV_TESTING_MODULES_MODULEFAULT_H
#define ZORV_SKIV_TESTING_MODULES_MODULEFAULT_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern const char kZorvSkivModuleFault[];

namespace zorv {
namespace skiv {
namespace test {

// A row of a module source's table: a fault's name and the fault.
template <typename Fault>
struct NamedFault {
  const char* name;
  Fault fault;
};

// The fault that this module's file names. A name that the table lacks is a mistake of the build
// files, which ends the loading process with a line that says so.
template <typename Fault, std::size_t count>
Fault moduleFault(const NamedFault<Fault> (&table)[count]) {
  for (const NamedFault<Fault>& row : table) {
    if (std::strcmp(row.name, kZorvSkivModuleFault) == 0) {
      return row.fault;
    }
  }
  std::fprintf(stderr, "test module: no fault is named '%s'\n", kZorvSkivModuleFault);
  std::abort();
}

}  // namespace test
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTING_MODULES_MODULEFAULT_H
