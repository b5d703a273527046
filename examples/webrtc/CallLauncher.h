// The call host's launcher (--participants N): the signalling hub in this process, and N participant
// processes, each this program again with --join, that it starts, watches and, if need be, ends.
#ifndef ZORV_SKIV_EXAMPLES_CALLLAUNCHER_H
#define ZORV_SKIV_EXAMPLES_CALLLAUNCHER_H

#include <glib.h>

#include <string>
#include <vector>

#include "CallOptions.h"
#include "SignalChannel.h"
#include "WebSignal.h"

namespace zorv::skiv::examples {

class CallLauncher {
 public:
  // argv: the launcher's own command line, which the participants get but for its own options.
  CallLauncher(const CallOptions& options, int argc, char** argv);

  // Runs the hub until every participant has exited; its status is the worst of theirs, or 2 when the
  // hub cannot listen or a participant cannot be started.
  int run();

 private:
  bool serveThePage(std::string& error);
  bool spawn(std::string& error);
  void signalAll(int number);
  static void onChildExit(GPid pid, gint status, gpointer data);
  static gboolean onSignal(gpointer data);
  static gboolean onBound(gpointer data);

  const CallOptions& options;
  SignalHub hub;
  WebSignal web{hub};
  std::vector<std::string> forwarded;
  std::vector<GPid> children;
  int running = 0;
  int worst = 0;
  GMainLoop* loop = nullptr;
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_CALLLAUNCHER_H
