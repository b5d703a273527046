/*
 * Puts the end of a child process into one line of English, or an empty string when the child got
 * through all its stages. describeEnd tests the possible causes in a fixed order and returns the
 * first that fits, so an earlier test hides the later ones. The stage last marked in the report
 * gives the sentence its subject, and the spot of a faulting access gives the place in the frame.
 * The small formatters at either end supply byte counts, frame shapes and JSON members.
 */
#include "Report.h"

#include <csignal>

namespace zorv {
namespace skiv {
namespace inspect {
namespace {

// Indexed by plane number, so the order must stay that of the frame's planes.
const char* const kPlaneNames[] = {"Y", "U", "V"};

// What the faulting access did at spot, such as "wrote 1 byte past the U plane".
std::string describeSpot(const ChildReport& report) {
  // An access of 2 is a write and 1 a read; with any other value the direction is not known, and
  // the wording falls back to "reached".
  const FrameSpot& spot = report.spot;
  const char* verb = report.access == 2 ? "wrote" : report.access == 1 ? "read" : "reached";
  // Tested before the place, because once the call has returned the whole frame is out of bounds
  // and the exact spot adds nothing.
  if (spot.retired) {
    return format("%s a frame after its call had returned (a pointer kept from an earlier call)",
                  report.access == 2   ? "wrote to"
                  : report.access == 1 ? "read"
                                       : "reached");
  }
  // A spot without a plane, such as one in the descriptor, carries -1, which must not index the
  // table.
  const char* plane = spot.plane >= 0 && spot.plane < 3 ? kPlaneNames[spot.plane] : "?";
  switch (spot.place) {
    // With access 2, distance 1 and plane 1 this gives "wrote 1 byte past the U plane".
    case FrameSpot::kPast:
      return format("%s %s past the %s plane", verb, byteCount(spot.distance).c_str(), plane);
    case FrameSpot::kBefore:
      return format("%s %s before the %s plane", verb, byteCount(spot.distance).c_str(), plane);
    case FrameSpot::kPixels:
      return format("%s row %d of the %s plane", report.access == 2 ? "wrote to" : "reached", spot.row,
                    plane);
    case FrameSpot::kPadding:
      return format("%s the padding of row %d of the %s plane", report.access == 2 ? "wrote into" : "reached",
                    spot.row, plane);
    case FrameSpot::kDescriptor:
      return report.access == 2 ? "wrote to the frame's descriptor" : "reached the frame's descriptor";
    case FrameSpot::kOutside:
      break;
  }
  return {};
}

// Who ran in stage.
std::string stageOwner(Stage stage, const std::string& handler) {
  // The handler's name comes from the caller. Between calls no handler is running, so the blame
  // falls on the plugin as a whole.
  switch (stage) {
    case Stage::kStarting:
    case Stage::kLoading:
      return "the module";
    case Stage::kFactory:
      return "the plugin's factory";
    case Stage::kQueryInterface:
      return "queryInterface";
    case Stage::kCall:
      return handler;
    case Stage::kDestructor:
      return "deleting the plugin";
    case Stage::kBetweenCalls:
    case Stage::kDone:
      break;
  }
  return "the plugin";
}

// Covers the factory and queryInterface as well as the load itself: every stage of bringUp, before
// any handler is called.
bool whileLoading(Stage stage) {
  return stage == Stage::kStarting || stage == Stage::kLoading || stage == Stage::kFactory ||
         stage == Stage::kQueryInterface;
}

}  // namespace

std::string byteCount(int64_t count) {
  // The cast matches %lld, since int64_t is plain long on some platforms. Only a count of 1 goes
  // without the s: 0 gives "0 bytes".
  return format("%lld byte%s", static_cast<long long>(count), count == 1 ? "" : "s");
}

std::string describeShape(FrameShape shape, bool writable) {
  // The two escaped bytes are the multiplication sign in UTF-8. The percent sign after them ends
  // the second escape; a hexadecimal digit there would be read as part of it. A width of 640,
  // height of 360 and stride of 704 give "a 640×360 frame with stride 704".
  return format("a %d\xC3\x97%d frame with stride %d%s", shape.width, shape.height, shape.stride,
                writable ? "" : ", which is not writable");
}

std::string describeEnd(const ChildOutcome& outcome, const std::string& handler, const std::string& shape,
                        double seconds) {
  const ChildReport& report = outcome.report;
  const Stage stage = report.stage;
  const std::string on = shape.empty() ? std::string() : " on " + shape;
  // Comes first because every later test reads the report or builds on it, and a report the module
  // wrote into proves nothing.
  if (outcome.tampered) {
    return "the module wrote into the tool's report";
  }
  if (report.forked != 0) {
    // The report stores the stage plus one, so that zero can mean no fork: a stored 1 is the stage
    // numbered 0.
    const Stage forkedIn = static_cast<Stage>(report.forked - 1);
    return whileLoading(forkedIn) ? "the module forked while it was being loaded"
                                  : stageOwner(forkedIn, handler) + " forked the process" + on;
  }
  // Must come before the switch: the child itself may have finished all its stages, which would
  // read as a pass while its offspring still runs.
  if (outcome.leftARunningProcess) {
    return format("the module forked, and the process it started still ran after %g s", seconds);
  }
  switch (outcome.end) {
    case ChildOutcome::kNotStarted:
      return "no child process could be started for the check";
    case ChildOutcome::kTimedOut:
      if (whileLoading(stage)) {
        return format("the module did not return within %g s while it was being loaded (in %s)", seconds,
                      stageOwner(stage, handler).c_str());
      }
      return format("%s did not return within %g s%s", stageOwner(stage, handler).c_str(), seconds,
                    on.c_str());
    case ChildOutcome::kExited:
      // Reaching the last stage is what counts as success, not the exit status. A module that
      // calls exit(0) halfway is therefore still named.
      if (stage == Stage::kDone) {
        return {};
      }
      if (whileLoading(stage)) {
        return format("the module exited with status %d while it was being loaded%s", outcome.status,
                      stage == Stage::kFactory          ? " (in its factory)"
                      : stage == Stage::kQueryInterface ? " (in queryInterface)"
                                                        : "");
      }
      // tearDown sets the flag before the delete, so it is there even though the delete never came
      // back.
      if (stage == Stage::kDestructor && report.staticPlugin != 0) {
        return format(
            "deleting the plugin ended the process with status %d: the factory's object was not made "
            "with new",
            outcome.status);
      }
      return format("%s exited the process with status %d%s", stageOwner(stage, handler).c_str(),
                    outcome.status, on.c_str());
    case ChildOutcome::kSignalled:
      break;
  }
  // Only a child ended by a signal gets this far, so the status is a signal number from here on
  // and no longer an exit status.
  const char* signal = signalName(outcome.status);
#if !defined(_WIN32)
  if (outcome.status == SIGSYS) {  // what the child's filter refuses, and nothing else raises
    return format(
        "%s made a system call that the tool refuses: a signal to a process outside the "
        "module's own, or input typed into a terminal (%s)%s",
        whileLoading(stage) ? "the module" : stageOwner(stage, handler).c_str(), signal, on.c_str());
  }
#endif
  if (report.frameIndex >= 0 && report.spot.place != FrameSpot::kOutside) {
    // The shape describes the frame of the current call. A retired frame belongs to an earlier
    // call and may have had another shape, so it is left out.
    const std::string of = shape.empty() || report.spot.retired ? std::string() : " of " + shape;
    return format("%s %s%s (%s)", stageOwner(stage, handler).c_str(), describeSpot(report).c_str(),
                  of.c_str(), signal);
  }
  if (stage == Stage::kDestructor) {
    return report.staticPlugin != 0
               ? format("deleting the plugin crashed (%s): the factory's object was not made with new",
                        signal)
               : format("deleting the plugin crashed (%s) in its destructor", signal);
  }
  if (whileLoading(stage)) {
    // The factory and queryInterface are named as the culprits themselves; in the two stages
    // before them there is only the module to name.
    return stage == Stage::kLoading || stage == Stage::kStarting
               ? format("the module crashed (%s) while it was being loaded", signal)
               : format("%s crashed (%s)", stageOwner(stage, handler).c_str(), signal);
  }
  return format("%s crashed (%s)%s", stageOwner(stage, handler).c_str(), signal, on.c_str());
}

std::string jsonMember(const char* key, const std::string& value, bool first) {
  // The key is quoted here but the value goes in as it stands, so it must already be JSON: the key
  // calls with the value 3, not first, gives ,"calls":3.
  return (first ? "" : ",") + jsonString(key) + ":" + value;
}

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv
