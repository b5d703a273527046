#include "Timeline.h"

#include <algorithm>

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// Deeper nesting than this is no run of the library; the outermost call is given up.
constexpr std::size_t kMaxDepth = 256;
// Beyond this many threads, a thread with no open call is forgotten: an engine that starts a thread
// per frame must not grow the map without end.
constexpr std::size_t kIdleThreadsKept = 1024;

}  // namespace

void Timeline::startFile(std::uint32_t index) {
  file = index;
  clock = ClockSteps();
  threads.clear();
  openCalls = 0;
  listener.fileStarted(index);
}

void Timeline::report(const Operation* operation, const Operation* caller, std::int32_t thread, bool entered,
                      Millis begin, Millis end, Position enterAt, Position endAt, CallEnd how,
                      std::string_view failure) {
  Call call;
  call.operation = operation;
  call.caller = caller;
  call.thread = thread;
  call.entered = entered;
  call.begin = begin;
  call.end = end;
  call.enterAt = enterAt;
  call.endAt = endAt;
  call.how = how;
  call.failure = failure;
  listener.callEnded(call);
}

void Timeline::endTop(std::int32_t thread, Thread& state, CallEnd how, Millis time, Position at) {
  Frame frame = std::move(state.stack.back());
  state.stack.pop_back();
  --openCalls;
  const Operation* caller = state.stack.empty() ? nullptr : state.stack.back().operation;
  if (frame.failed && how != CallEnd::Exit) {
    listener.messageRead(
        Message{frame.operation, thread, frame.failureTime, frame.failureAt, frame.failure, true});
    report(frame.operation, caller, thread, true, frame.begin, frame.failureTime, frame.enterAt,
           frame.failureAt, CallEnd::Failure, frame.failure);
  } else {
    report(frame.operation, caller, thread, true, frame.begin, time, frame.enterAt, at, how, {});
  }
}

void Timeline::add(const Record& shown, const Classification& what, Position at) {
  Record record = shown;
  record.time -= clock.read(shown.thread, shown.time, at.line).skipped;
  listener.recordRead(record, what, at);
  if (what.operation == nullptr) {
    return;  // another module's record: it neither opens nor ends a call of the library
  }
  apply(record, what, at);
  if (threads.size() > kIdleThreadsKept) {
    const auto state = threads.find(record.thread);
    if (state != threads.end() && state->second.stack.empty()) {
      threads.erase(state);
    }
  }
  if (threads.size() > kThreadsKept || openCalls > kOpenCallsKept) {
    keepInBounds(record.thread);
  }
}

// Forgets the idle threads, then gives up the threads whose last record is oldest until half the
// bounds are free, so that the work is done once for many records.
void Timeline::keepInBounds(std::int32_t current) {
  for (auto state = threads.begin(); state != threads.end();) {
    state = state->second.stack.empty() ? threads.erase(state) : std::next(state);
  }
  if (threads.size() <= kThreadsKept / 2 && openCalls <= kOpenCallsKept / 2) {
    return;
  }
  std::vector<std::pair<Position, std::int32_t>> byAge;
  byAge.reserve(threads.size());
  for (const auto& state : threads) {
    if (state.first != current) {
      byAge.emplace_back(state.second.lastAt, state.first);
    }
  }
  std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& entry : byAge) {
    if (threads.size() <= kThreadsKept / 2 && openCalls <= kOpenCallsKept / 2) {
      break;
    }
    const auto state = threads.find(entry.second);
    ++givenUpThreads;
    givenUpCalls += state->second.stack.size();
    while (!state->second.stack.empty()) {
      endTop(entry.second, state->second, CallEnd::GivenUp, state->second.lastTime, state->second.lastAt);
    }
    threads.erase(state);
  }
}

void Timeline::apply(const Record& record, const Classification& what, Position at) {
  const Operation* operation = what.operation;
  Thread& state = threads[record.thread];
  std::vector<Frame>& stack = state.stack;

  // A failure ended its call unless the next record of the thread is one of the same call.
  if (!stack.empty() && stack.back().failed) {
    if (stack.back().operation == operation && what.kind != RecordKind::Enter) {
      const Frame& noted = stack.back();
      listener.messageRead(
          Message{noted.operation, record.thread, noted.failureTime, noted.failureAt, noted.failure, false});
      stack.back().failed = false;
      stack.back().failure.clear();
    } else {
      endTop(record.thread, state, CallEnd::Failure, record.time, at);
    }
  }
  state.lastTime = record.time;
  state.lastAt = at;

  // The open call that this record belongs to: the innermost of its operation. For another build's
  // call sites, whose operations are guesses, the innermost guessed one.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t owner = kNone;
  if (what.kind != RecordKind::Enter) {
    for (std::size_t i = stack.size(); i-- > 0;) {
      if (stack[i].operation == operation) {
        owner = i;
        break;
      }
    }
    if (owner == kNone && !operation->known && !stack.empty() && !stack.back().operation->known) {
      owner = stack.size() - 1;
    }
  }
  const Operation* caller = stack.empty() ? nullptr : stack.back().operation;
  switch (what.kind) {
    case RecordKind::Enter:
      if (!operation->hasExit) {
        report(operation, caller, record.thread, true, record.time, record.time, at, at, CallEnd::Instant,
               {});
        return;
      }
      if (stack.size() >= kMaxDepth) {
        Frame outermost = std::move(stack.front());
        stack.erase(stack.begin());
        --openCalls;
        report(outermost.operation, nullptr, record.thread, true, outermost.begin, record.time,
               outermost.enterAt, at, CallEnd::Unclosed, {});
      }
      stack.push_back(Frame{operation, record.time, at, false, {}, 0, {}});
      ++openCalls;
      return;
    case RecordKind::Exit:
      if (owner == kNone) {
        report(operation, caller, record.thread, false, record.time, record.time, at, at, CallEnd::ExitOnly,
               {});
        return;
      }
      while (stack.size() > owner + 1) {
        endTop(record.thread, state, CallEnd::Unclosed, record.time, at);
      }
      endTop(record.thread, state, CallEnd::Exit, record.time, at);
      return;
    case RecordKind::Failure:
      if (owner == kNone) {
        listener.messageRead(Message{operation, record.thread, record.time, at, record.message, true});
        report(operation, caller, record.thread, false, record.time, record.time, at, at, CallEnd::Failure,
               record.message);
        return;
      }
      while (stack.size() > owner + 1) {
        endTop(record.thread, state, CallEnd::Unclosed, record.time, at);
      }
      stack.back().failed = true;
      stack.back().failure.assign(record.message.data(), std::min(record.message.size(), kFailureKept));
      stack.back().failureTime = record.time;
      stack.back().failureAt = at;
      return;
  }
}

void Timeline::endFile() {
  for (auto& entry : threads) {
    Thread& state = entry.second;
    while (!state.stack.empty()) {
      endTop(entry.first, state, CallEnd::FileEnded, state.lastTime, state.lastAt);
    }
  }
  threads.clear();
  openCalls = 0;
  listener.fileEnded(file);
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
