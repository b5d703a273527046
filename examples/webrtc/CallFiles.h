// Where a participant writes its streams: the names of its snapshots and raw frame files. A stream is
// "sent", or "fromN" for what participant N sends.
#ifndef ZORV_SKIV_EXAMPLES_CALLFILES_H
#define ZORV_SKIV_EXAMPLES_CALLFILES_H

#include <cstdint>
#include <string>

namespace zorv::skiv::examples {

// "participant2-from1-000030.png", in the snapshot directory.
std::string snapshotName(int participant, const std::string& stream, uint32_t number);

// "DIR/participant2-from1.i420".
std::string rawName(const std::string& directory, int participant, const std::string& stream);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_CALLFILES_H
