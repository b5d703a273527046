/*
 * Builds the output file names; the frame number is zero-padded to six digits, so a stream's
 * snapshots sort in frame order up to 999999.
 */
#include "CallFiles.h"

#include <cstdio>

namespace zorv::skiv::examples {

std::string snapshotName(int participant, const std::string& stream, uint32_t number) {
  char name[96];
  std::snprintf(name, sizeof name, "participant%d-%s-%06u.png", participant, stream.c_str(), number);
  return name;
}

std::string rawName(const std::string& directory, int participant, const std::string& stream) {
  return directory + "/participant" + std::to_string(participant) + "-" + stream + ".i420";
}

}  // namespace zorv::skiv::examples
