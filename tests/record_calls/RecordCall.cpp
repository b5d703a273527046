// One record call per case, compiled alone with -DCASE=<name>: a record written with its entry, and the
// ways of writing one without it, which must not compile.
#include "log/LibraryRecord.h"

void recordCall(int value) {
  (void)value;
#if CASE_WITH_ENTRY
  ZORV_SKIV_RECORD("Enter >>>>");
  ZORV_SKIV_RECORD("frame %d", value);
#elif CASE_WRITER_WITHOUT_ENTRY
  zorv::skiv::writeRecord("Enter >>>>");
#elif CASE_FORMATTED_WITHOUT_ENTRY
  zorv::skiv::writeFormattedRecord("frame %d", value);
#elif CASE_PLUGIN_LOG
  PluginLog("rtc plugin log", __FILE__, __LINE__, "Enter >>>>");
#elif CASE_MESSAGE_NOT_A_LITERAL
  const char* const message = "Enter >>>>";
  ZORV_SKIV_RECORD(message);
#elif CASE_VALUES_THAT_THE_FORMAT_DOES_NOT_TAKE
  ZORV_SKIV_RECORD("frame %s", value);
#endif
}
