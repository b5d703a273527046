// Text that came from outside the host, a plugin module's name or a log's record, made safe to print:
// no byte of it can move the cursor, clear the screen or set a terminal's title.
#ifndef ZORV_SKIV_EXAMPLES_PRINTABLE_H
#define ZORV_SKIV_EXAMPLES_PRINTABLE_H

#include <string>

namespace zorv::skiv::examples {

// text with each control byte (below 0x20, and 0x7f) written as an escape: \n, \r and \t by name, the
// others as \xHH; a backslash is doubled, so that an escape in the text itself stays apart.
std::string printable(const std::string& text);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_PRINTABLE_H
