// What an example host does about its process, apart from the library: the standard streams, whose
// loss it reports, and the signals that ask it to stop.
#ifndef ZORV_SKIV_EXAMPLES_HOSTSUPPORT_HOSTPROCESS_H
#define ZORV_SKIV_EXAMPLES_HOSTSUPPORT_HOSTPROCESS_H

#include <cstdint>
#include <vector>

namespace zorv::skiv::examples {

// Call first in main, before any file is opened and any thread starts. Gives a closed standard stream
// the null device, so that no file of the host or the library (the log) takes its descriptor and with
// it the host's output, and notes a closed stdout for finishHost. Ignores SIGPIPE, so that a write to a
// broken pipe fails and is reported instead of ending the host without a word. Catches SIGINT and
// SIGTERM: the first that comes is noted for stopSignal, later ones change nothing (SIGKILL or SIGQUIT
// end a host whose shutdown hangs).
void prepareHostProcess();

// The signal that asked the host to stop (SIGINT or SIGTERM), or 0. Any thread.
int stopSignal();

// Sleeps for seconds, or until a stop signal comes. True when it slept the whole time.
bool sleepUnlessStopped(double seconds);

// "SIGINT", "SIGTERM", or "a signal" for any other.
const char* signalName(int signal);

// Call on each thread that hands frames to the library, before its first frame call: its log records
// are then known to be this process's, after the thread has ended too. Cheap after the first call,
// and takes no lock.
void noteFrameThread();
// The thread ids of this process that may have written log records: the main thread, every noted one
// and every thread alive now. Empty where the system does not tell (then every record counts).
std::vector<std::int32_t> hostThreads();

// Call last, with the status main would return. Flushes stdout; when what the host wrote there was
// lost (stdout closed, full, a broken pipe) it says so on stderr. Returns 128 plus the stop signal when
// one came, else 1 for lost output when status was 0, else status.
int finishHost(int status);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_HOSTSUPPORT_HOSTPROCESS_H
