/*
 * Tests the event stream layer by layer, in the order data takes through it. StreamLines turns
 * byte reads into lines, SnapshotPayloads groups lines into event payloads, decode_snapshot and
 * Snapshots turn payloads into JSON, and LatestDecoder decodes on a thread of its own, keeping
 * just the newest waiting payload. Scripted sources replace the network, so a case decides where
 * each read ends. The threaded cases use promises in place of sleeps to fix the order of events.
 */
#include "api/event_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>

namespace wendral::api {
namespace {

using core::Json;

// Hands out a scripted body one piece per read.
class ScriptedBytes final : public ByteSource {
 public:
  explicit ScriptedBytes(std::vector<std::string> pieces) : pieces_(pieces.begin(), pieces.end()) {}
  std::string read_some(std::size_t max_bytes) override {
    // Counted before the check for the end, so the read that finds the body finished counts too.
    ++reads;
    // An empty result means the end of the body, which is why a script must not contain empty
    // pieces.
    if (pieces_.empty()) return {};
    std::string piece = std::move(pieces_.front());
    pieces_.pop_front();
    // A piece is handed out whole, so one larger than the caller's limit would break the contract
    // of read_some.
    EXPECT_LE(piece.size(), max_bytes);
    return piece;
  }
  int reads = 0;

 private:
  std::deque<std::string> pieces_;
};

std::vector<std::string> all_lines(std::vector<std::string> pieces) {
  ScriptedBytes source(std::move(pieces));
  StreamLines lines(source);
  std::vector<std::string> out;
  while (auto line = lines.next()) out.push_back(*line);
  return out;
}

// Goes through both layers, bytes to lines and lines to payloads. Each layer refers to the one
// before it, so they are declared in that order and destroyed in reverse.
std::vector<std::string> all_payloads(std::vector<std::string> pieces) {
  ScriptedBytes source(std::move(pieces));
  StreamLines lines(source);
  SnapshotPayloads payloads([&] { return lines.next(); });
  std::vector<std::string> out;
  while (auto payload = payloads.next()) out.push_back(*payload);
  return out;
}

// Feeds SnapshotPayloads ready-made lines, with no bytes or line ends involved. The queue is
// shared, so copies of the returned function go on from the same position and do not start over.
LineSource lines_of(std::vector<std::string> lines) {
  auto queue = std::make_shared<std::deque<std::string>>(lines.begin(), lines.end());
  return [queue]() -> std::optional<std::string> {
    if (queue->empty()) return std::nullopt;
    std::string line = std::move(queue->front());
    queue->pop_front();
    return line;
  };
}

std::vector<std::string> framed(std::vector<std::string> lines) {
  SnapshotPayloads payloads(lines_of(std::move(lines)));
  std::vector<std::string> out;
  while (auto payload = payloads.next()) out.push_back(*payload);
  return out;
}

// Every kind of line end, comments, ignored fields, multi-byte characters and a final event
// without its blank line.
const std::string BODY =
    ": heartbeat\r\n"
    "data: {\"players\": [\"\xC3\xA9t\xC3\xA9\"]}\r\n"
    "\r\n"
    "event: player_snapshot\r"
    "id: 7\r"
    "data:  two\r"
    "data:\xF0\x9F\x98\x80\r"
    "\r"
    "event: vehicle\n"
    "data: skipped\n"
    "\n"
    "retry: 10\n"
    "data\n"
    "\n"
    "data: unfinished\n";

// What BODY yields. In the second event just one of the two spaces after "data:" goes, and its two
// data lines are joined by LF. The vehicle event is skipped for its name. "data" without a value
// gives the empty payload, and "unfinished" is lost because no blank line closes it.
const std::vector<std::string> BODY_PAYLOADS = {
    "{\"players\": [\"\xC3\xA9t\xC3\xA9\"]}",
    " two\n\xF0\x9F\x98\x80",
    "",
};

TEST(StreamFraming, WholeBody) { EXPECT_EQ(all_payloads({BODY}), BODY_PAYLOADS); }

// Cuts the body at every pair of positions a <= b, which includes cuts between CR and LF and
// inside the multi-byte characters. Where the reads end must not show in the payloads.
TEST(StreamFraming, SameEventsAtEverySplitIntoThreeReads) {
  for (std::size_t a = 0; a <= BODY.size(); ++a) {
    for (std::size_t b = a; b <= BODY.size(); ++b) {
      const std::vector<std::string> pieces = {BODY.substr(0, a), BODY.substr(a, b - a),
                                               BODY.substr(b)};
      std::vector<std::string> non_empty;
      for (const std::string& piece : pieces) {
        if (!piece.empty()) non_empty.push_back(piece);  // an empty read is the end of the body
      }
      // An ASSERT, so the first bad split stops the test and does not repeat the failure for
      // thousands of pairs.
      ASSERT_EQ(all_payloads(non_empty), BODY_PAYLOADS) << "split at " << a << ", " << b;
    }
  }
}

// The extreme case of splitting: no CRLF and no multi-byte character ever arrives in one read.
TEST(StreamFraming, SameEventsOneByteAtATime) {
  std::vector<std::string> bytes;
  for (const char c : BODY) bytes.emplace_back(1, c);
  EXPECT_EQ(all_payloads(bytes), BODY_PAYLOADS);
}

TEST(StreamLines, LineEnds) {
  // The CR ends "a" at once, and the LF that opens the next read is taken as the second half of
  // that CRLF, not as an empty line.
  EXPECT_EQ(all_lines({"a\r", "\nb\n"}), (std::vector<std::string>{"a", "b"}));
  // The second CR is a line end of its own and gives the empty line; the LF after it is swallowed.
  // "b" has no line end and is handed out when the body ends.
  EXPECT_EQ(all_lines({"a\r", "\r\nb"}), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(all_lines({"a\r", "\xC3", "\xA9\n"}), (std::vector<std::string>{"a", "\xC3\xA9"}))
      << "a read that decodes to nothing keeps the pending LF skip";
  // Here a character stands between CR and LF, so the LF is a real line end. The cut-off C3 before
  // it becomes one replacement character.
  EXPECT_EQ(all_lines({"a\r", "\xC3", "\n"}), (std::vector<std::string>{"a", "\xEF\xBF\xBD"}));
  // Only CR, LF and CRLF end a line. Vertical tab, form feed, NEL and the Unicode line and
  // paragraph separators, which some line splitters break at, stay in the text.
  EXPECT_EQ(all_lines({"x\vy\fz\x1c\x1d\x1e\xC2\x85\xE2\x80\xA8\xE2\x80\xA9.\n"}),
            (std::vector<std::string>{"x\vy\fz\x1c\x1d\x1e\xC2\x85\xE2\x80\xA8\xE2\x80\xA9."}));
  EXPECT_EQ(all_lines({"last"}), (std::vector<std::string>{"last"}));
  EXPECT_EQ(all_lines({"\n\n"}), (std::vector<std::string>{"", ""}));
}

TEST(StreamLines, MalformedUtf8BecomesReplacementCharacters) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(all_lines({"a\xFF"
                       "b\n"}),
            (std::vector<std::string>{"a" + r + "b"}));
  // E0 80: E0 needs A0..BF next, so E0 and 80 are replaced one by one.
  EXPECT_EQ(all_lines({"\xE0\x80\n"}), (std::vector<std::string>{r + r}));
  // A truncated three-byte sequence before an ASCII byte is one maximal subpart.
  EXPECT_EQ(all_lines({"\xE2\x82", "x\n"}), (std::vector<std::string>{r + "x"}));
  // An unfinished sequence at the end of a read is held back until the next read completes it.
  EXPECT_EQ(all_lines({"\xF0\x9F", "\x98\x80\n"}), (std::vector<std::string>{"\xF0\x9F\x98\x80"}));
  // At the end of the body nothing can complete the sequence, so its three bytes turn into a
  // single replacement character.
  EXPECT_EQ(all_lines({"end\xF0\x9F\x98"}), (std::vector<std::string>{"end" + r}));
}

// On a live stream the read after a CR may block for long, so the line must not wait to learn
// whether an LF follows.
TEST(StreamLines, CarriageReturnHandsTheLineOutWithoutAnotherRead) {
  ScriptedBytes source({"first\r", "\nsecond\n"});
  StreamLines lines(source);
  EXPECT_EQ(lines.next(), "first");
  EXPECT_EQ(source.reads, 1);
  // The LF left over from the CRLF is dropped here, without an empty line before "second".
  EXPECT_EQ(lines.next(), "second");
  EXPECT_EQ(lines.next(), std::nullopt);
}

TEST(StreamLines, StopEndsAfterTheCurrentLineAndBeforeTheNextRead) {
  bool stop = false;
  ScriptedBytes source({"one\ntwo\n", "three\n"});
  StreamLines lines(source, [&] { return stop; });
  EXPECT_EQ(lines.next(), "one");
  stop = true;
  // "two" arrived with the first read and is already buffered, yet it is not handed out: the stop
  // is looked at before each line and not just before each read.
  EXPECT_EQ(lines.next(), std::nullopt);
  EXPECT_EQ(source.reads, 1);
}

TEST(StreamLines, LineOverTheBoundIsRefused) {
  // The bound applies to the line as it grows over several reads: 10 + 10 = 20 bytes exceed 16,
  // although each read alone would fit.
  ScriptedBytes source({std::string(10, 'a'), std::string(10, 'b') + "\n"});
  StreamLines lines(source, {}, 16);
  EXPECT_THROW(lines.next(), core::ValueError);
  // 8 + 8 = 16 is exactly the bound and is still accepted; the line end does not count towards it.
  ScriptedBytes fits({std::string(8, 'a'), std::string(8, 'b') + "\n"});
  StreamLines fitting(fits, {}, 16);
  EXPECT_EQ(fitting.next(), std::string(8, 'a') + std::string(8, 'b'));
}

// Each row goes through framed, so just the rules for fields and events are at work. An empty
// string is the blank line that closes an event.
TEST(SnapshotPayloads, FieldRules) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> payloads;
  };
  const Case cases[] = {
      {{"event: message", ""}, {}},                             // a name and no data
      {{"data", ""}, {""}},                                     // data without a colon
      {{"data:", ""}, {""}},                                    // nothing after the colon
      {{"data: a", "data: b", ""}, {"a\nb"}},                   // joined by LF, none at the end
      {{"data:  x", ""}, {" x"}},                               // one leading space removed
      {{"data:x\t", ""}, {"x\t"}},                              // no space to remove
      {{"data: a", ": ping", "data: b", ""}, {"a\nb"}},         // a comment changes nothing
      {{"data: a", "   ", ""}, {"a"}},                          // spaces are not an empty line
      {{"event: other", "data: a", "", "data: b", ""}, {"b"}},  // the next event starts fresh
      {{"event: message ", "data: a", ""}, {}},                 // trailing space in the name
      {{"event: x", "event: message", "data: a", ""}, {"a"}},   // the last name counts
      {{"Data: a", "data: b", ""}, {"b"}},                      // names are case-sensitive
      {{"id: 1", "retry: 5", "data: a", ""}, {"a"}},            // id and retry are ignored
      {{"data: a"}, {}},                                        // no closing blank line
  };
  for (const Case& c : cases) {
    EXPECT_EQ(framed(c.lines), c.payloads) << c.lines.front();
  }
}

TEST(SnapshotPayloads, StopEndsAtTheNextLineDroppingTheEvent) {
  int asked = 0;
  // The check answers false three times and true from then on. That lets the first event through
  // and trips during the second, which is dropped and not delivered with part of its data.
  SnapshotPayloads payloads(lines_of({"data: a", "", "data: b", "data: c", ""}),
                            [&] { return ++asked > 3; });
  EXPECT_EQ(payloads.next(), "a");
  EXPECT_EQ(payloads.next(), std::nullopt);
}

TEST(SnapshotPayloads, EventOverTheBoundIsRefused) {
  // Each value has five bytes, so either would fit alone; joined by LF they make 11, over the
  // bound of 10.
  SnapshotPayloads payloads(lines_of({"data: 12345", "data: 12345", ""}), {}, 10);
  EXPECT_THROW(payloads.next(), core::ValueError);
}

TEST(DecodeSnapshot, AcceptsOnlyObjectsWithAPlayersList) {
  // The bare literals NaN and Infinity are accepted and become null, also when nested in a list,
  // so one such value does not cost the whole snapshot.
  const auto nan = decode_snapshot(R"({"players": [], "x": NaN, "y": [Infinity, -Infinity]})");
  ASSERT_TRUE(nan);
  EXPECT_TRUE((*nan)["x"].is_null());
  EXPECT_TRUE((*nan)["y"][1].is_null());
  EXPECT_TRUE(decode_snapshot(R"({"players": [{"name": "NaN"}]})"));
  // Unusable payloads give nullopt and not an exception, whether the text is no JSON, is followed
  // by more text, or lacks a list under "players".
  for (const char* bad : {"", "not json", "[1]", R"({"other": 1})", R"({"players": {}})",
                          R"({"players": []} trailing)"}) {
    EXPECT_EQ(decode_snapshot(bad), std::nullopt) << bad;
  }
}

TEST(Snapshots, SkipsPayloadsThatAreNoSnapshot) {
  // The bad payload is passed over within a single call to next, so nullopt keeps its one meaning,
  // the end of the stream.
  Snapshots snapshots(lines_of({"data: nope", "", "data: {\"players\": [1]}", ""}));
  EXPECT_EQ(snapshots.next(), Json::parse(R"({"players": [1]})"));
  EXPECT_EQ(snapshots.next(), std::nullopt);
}

// A decode that blocks on the first payload until the test releases it.
struct GatedDecode {
  // Set when the first decode has begun, which tells the test that the payload has left the
  // waiting slot.
  std::promise<void> started;
  std::promise<void> release;
  // Initialised from release, so it has to be declared after it.
  std::shared_future<void> released{release.get_future().share()};
  std::mutex mutex;
  // Every payload the decoder took up, including those whose result is dropped. Tests read it
  // without the mutex, but only after finish.
  std::vector<std::string> decoded;

  // The returned function captures this, so the gate has to outlive the decoder; the tests declare
  // it first for that reason.
  LatestDecoder<std::string, std::string>::Decode function() {
    return [this](const std::string& payload) -> std::optional<std::string> {
      bool first = false;
      {
        // Held just for the bookkeeping and let go before the wait, so the mutex is not locked
        // while the decode is blocked.
        std::lock_guard lock(mutex);
        first = decoded.empty();
        decoded.push_back(payload);
      }
      // Only the first call signals and waits. A second set_value on the same promise would throw.
      if (first) {
        started.set_value();
        released.wait();
      }
      if (payload == "none") return std::nullopt;
      return payload;
    };
  }
};

TEST(LatestDecoder, OnlyTheNewestWaitingPayloadIsDecoded) {
  GatedDecode gate;
  std::vector<std::string> delivered;
  LatestDecoder<std::string, std::string> decoder(
      [&](std::string result) { delivered.push_back(result); }, [] { return false; },
      gate.function());
  decoder.submit("first");
  // Without this wait "second" could replace "first" before the thread picked it up, and "first"
  // would never be decoded.
  gate.started.get_future().wait();
  decoder.submit("second");
  decoder.submit("none");
  decoder.submit("third");
  // Has to come before finish, which would otherwise wait for a decode that stays blocked.
  gate.release.set_value();
  decoder.finish();
  // "second" and "none" were each replaced while "first" was being decoded, so they were not
  // decoded at all, rather than decoded and thrown away.
  EXPECT_EQ(gate.decoded, (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(delivered, (std::vector<std::string>{"first", "third"}));
  decoder.submit("after finish");  // dropped without an error
}

TEST(LatestDecoder, StopAbandonsTheWaitingPayload) {
  GatedDecode gate;
  // Atomic because the decoder thread may read it while the test sets it.
  std::atomic<bool> stop = false;
  std::vector<std::string> delivered;
  LatestDecoder<std::string, std::string> decoder(
      [&](std::string result) { delivered.push_back(result); }, [&] { return stop.load(); },
      gate.function());
  decoder.submit("first");
  gate.started.get_future().wait();
  decoder.submit("waiting");
  // Set while "first" is still inside its decode. That decode runs to its end, but its result is
  // not delivered, and "waiting" is not started.
  stop = true;
  decoder.submit("while stopped");
  gate.release.set_value();
  decoder.finish();
  EXPECT_EQ(gate.decoded, (std::vector<std::string>{"first"}));
  EXPECT_TRUE(delivered.empty());
}

TEST(LatestDecoder, ConsumerErrorIsThrownBySubmitAndFinish) {
  std::promise<void> failed;
  std::atomic<int> calls = 0;
  LatestSnapshotDecoder decoder(
      [&](Json) {
        ++calls;
        // Signalled before the throw, as nothing after the throw would run.
        failed.set_value();
        throw core::TypeError("consumer broke");
      },
      [] { return false; });
  decoder.submit(R"({"players": []})");
  failed.get_future().wait();
  // The decoder thread may still be storing the error; finish joins it first.
  EXPECT_THROW(decoder.finish(), core::TypeError);
  // The error is kept and not used up by the first throw, so a later submit reports it too, even
  // after finish.
  EXPECT_THROW(decoder.submit(R"({"players": []})"), core::TypeError);
  // The consumer is not called again after it has failed.
  EXPECT_EQ(calls.load(), 1);
}

TEST(LatestDecoder, NoneResultsAreDroppedAndTheThreadGoesOn) {
  std::vector<Json> delivered;
  LatestSnapshotDecoder decoder([&](Json snapshot) { delivered.push_back(snapshot); },
                                [] { return false; });
  decoder.submit("not json");
  decoder.finish();
  EXPECT_TRUE(delivered.empty());
  // A finished decoder takes no more payloads, so a new one is needed to show that the thread
  // carries on after an empty result.
  LatestSnapshotDecoder second([&](Json snapshot) { delivered.push_back(snapshot); },
                               [] { return false; });
  second.submit("[]");
  // Depending on timing, "[]" is either decoded to nothing or replaced by this payload before its
  // turn. The outcome is the same both ways, so the test does not depend on which happens.
  second.submit(R"({"players": [2]})");
  second.finish();
  // An ASSERT, since back() on an empty vector is undefined.
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back(), Json::parse(R"({"players": [2]})"));
}

}  // namespace
}  // namespace wendral::api
