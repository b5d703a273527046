// The call's signalling protocol: one JSON object per line, flat, with string, integer and boolean
// values. Every message has a "type"; which other fields it carries is in kMessageKinds.
//
//   participant to hub: join; offer {to, sdp}; answer {to, sdp}; candidate {to, mline, candidate}; bye
//   hub to participant: welcome {id, peers}; start {participants}; offer {from, sdp};
//                       answer {from, sdp}; candidate {from, mline, candidate}; left {id, clean}; full
//   a page that reads the frame stamp: clock, and the hub answers clock {us}; report {text}, which the
//                       hub prints
// "peers" is a comma-separated list of participant numbers, "clean" says whether the one who left said
// bye first.
#ifndef ZORV_SKIV_EXAMPLES_WEBRTC_SIGNALPROTOCOL_H
#define ZORV_SKIV_EXAMPLES_WEBRTC_SIGNALPROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zorv::skiv::examples {

class SignalMessage {
 public:
  SignalMessage() = default;
  explicit SignalMessage(const std::string& type) { set("type", type); }

  SignalMessage& set(const std::string& key, const std::string& value);
  SignalMessage& set(const std::string& key, const char* value) { return set(key, std::string(value)); }
  SignalMessage& set(const std::string& key, int64_t value);
  SignalMessage& set(const std::string& key, bool value);

  std::string type() const { return text("type"); }
  std::string text(const std::string& key) const;  // empty when missing
  int64_t number(const std::string& key) const;    // 0 when missing
  bool flag(const std::string& key) const;         // false when missing

  // One line, without its newline.
  std::string encode() const;

  // Parses one line into message. False, with the reason in error, for a line that is not a flat
  // JSON object, or whose type is unknown or lacks a field of its kind.
  static bool decode(const std::string& line, SignalMessage& message, std::string& error);

 private:
  struct Value {
    enum Kind { kText, kNumber, kFlag } kind = kText;
    std::string text;
    int64_t number = 0;
  };
  std::map<std::string, Value> fields;
};

// Text from the other end, fit for a message on a terminal: cut at shown bytes, every byte that is not
// printable ASCII as \xNN.
std::string shownText(const std::string& text, std::size_t shown = 80);

// The highest participant number that a message may name.
constexpr int kMaxParticipantNumber = 1000;

// The participant numbers in a "peers" list; false for anything but distinct numbers from 1 to
// kMaxParticipantNumber and commas.
bool parsePeerList(const std::string& text, std::vector<int>& peers);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_WEBRTC_SIGNALPROTOCOL_H
