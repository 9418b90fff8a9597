// The budget of unheld deliveries, bounded by memory: what a full budget sheds (QoS 0 deliveries
// only, the heaviest sender's oldest, the arrival's own on a tie), what it never sheds (an
// acknowledged delivery, the bank's notices), who pays past three quarters, and the ration of
// holds.
#include "messaging/delivery_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wendral::messaging {
namespace {

// The cost of the deliveries below: a 1,024th of the budget, less a part of the records of up to
// four senders, so that 768 of them are three quarters and FULL fill it.
constexpr std::size_t SMALL = (DeliveryBudget::BYTES - 4 * DeliveryBudget::SENDER_RECORD) / 1024;
constexpr std::size_t FULL = 1024;

struct Arrival {
  std::string sender;
  bool qos0;
};

// Fills the budget with `arrivals`, repeated in turn.
void fill(DeliveryBudget& budget, const std::vector<Arrival>& arrivals) {
  for (std::size_t i = 0; budget.fits(arrivals[i % arrivals.size()].sender, SMALL); ++i) {
    const Arrival& a = arrivals[i % arrivals.size()];
    budget.admit(a.sender, SMALL, a.qos0);
  }
}

// Which of `sender`'s deliveries, oldest first, the worker gets (true) or passes over as shed.
std::vector<bool> taken(DeliveryBudget& budget, const std::string& sender, std::size_t count) {
  std::vector<bool> kept;
  for (std::size_t i = 0; i < count; ++i) kept.push_back(budget.take(sender));
  return kept;
}

// Past three quarters of the budget the heavy senders pay: an arrival from a sender who, with it,
// has at least its fair part of the deliveries that wait (their count over the senders with
// deliveries waiting) and sent at least half as many as the sender who sent the most is refused;
// one below its fair part is not, nor the bank's, nor anyone's below the mark.
TEST(DeliveryBudget, PastThreeQuartersTheHeavySendersPayAndTheLightOnesDoNot) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::size_t>> waiting;  // sender, count admitted
    std::string arrival;
    bool pays;
  };
  const std::vector<Case> cases = {
      {"one flooder past the mark", {{"flood", 768}}, "flood", true},
      {"the same one just below the mark", {{"flood", 766}}, "flood", false},
      {"a light sender past the mark", {{"flood", 760}, {"bo", 7}}, "bo", false},
      {"a new sender past the mark", {{"flood", 768}}, "cy", false},
      {"the bank's past the mark", {{"flood", 768}}, "", false},
      {"each of four equal flooders",
       {{"f1", 192}, {"f2", 192}, {"f3", 192}, {"f4", 192}},
       "f3",
       true},
      {"a sender of 40 beside a pile of 740", {{"pile", 740}, {"bo", 40}}, "bo", false},
      {"a sender with half the other's deliveries, below its fair part",
       {{"pile", 512}, {"bo", 256}},
       "bo",
       false},
      {"the heaviest of those two", {{"pile", 512}, {"bo", 256}}, "pile", true},
      {"each of three equal heavy senders", {{"pile", 256}, {"bo", 256}, {"cy", 256}}, "bo", true},
  };
  for (const Case& c : cases) {
    DeliveryBudget budget;
    for (const auto& [sender, count] : c.waiting) {
      for (std::size_t i = 0; i < count; ++i) budget.admit(sender, SMALL, false);
    }
    EXPECT_EQ(budget.pays(c.arrival, SMALL), c.pays) << c.what;
  }
}

// A flood spread over many light accounts pays as a flood from a few does: the bound is memory,
// not a count of deliveries, so that 200 accounts each have dozens waiting past the mark, and of
// senders sending alike each pays, the arrival counted. A friend's paste of 40 lines of 8 KB just
// past the mark is more memory than any of them and more than half as many deliveries as each
// sent, yet fewer deliveries than their fair part of what waits: it never pays.
TEST(DeliveryBudget, AFloodOfManyLightAccountsPaysAndAFriendsPasteAmidItDoesNot) {
  constexpr std::size_t TINY = 600;             // a short private message's record
  constexpr std::size_t LONG = 8 * 1024 + 600;  // a line of the longest a message may be
  DeliveryBudget budget;
  std::size_t refused = 0;
  const auto arrive = [&](const std::string& sender, std::size_t cost) {
    if (budget.pays(sender, cost)) {
      budget.refuse(sender);
      ++refused;
      return false;
    }
    budget.admit(sender, cost, false);
    return true;
  };
  for (int round = 0; round < 60; ++round) {  // 7.2 MB offered: past the mark from round 53
    for (int f = 0; f < 200; ++f) arrive("f" + std::to_string(f), TINY);
  }
  EXPECT_GE(refused, 7u * 200 - 200) << "each flooder, past the mark";
  EXPECT_LE(budget.bytes() * 4, DeliveryBudget::BYTES * 3 + 200 * TINY * 4)
      << "held at the mark: the flood's senders pay";
  for (int line = 0; line < 40; ++line) {
    EXPECT_TRUE(arrive("friend", LONG)) << "line " << line << " of the paste";
  }
}

// Heaviness is what a sender sent since the budget was last empty, refused arrivals included, not
// what it has waiting. Behind a flood's backlog, taken in the order it came, a light sender's
// deliveries pile up while the flood's senders, refused, wait no more than it does; once the budget
// has emptied, the count starts afresh.
TEST(DeliveryBudget, AHeavySenderIsOneThatSentMuchNotOneWhoseFewWaitBehindAFlood) {
  DeliveryBudget budget;
  // Sixteen flooders send 250 each; what the budget takes in goes past the mark, and the rest is
  // refused.
  for (int round = 0; round < 250; ++round) {
    for (int f = 0; f < 16; ++f) {
      const std::string flooder = "f" + std::to_string(f);
      if (budget.pays(flooder, SMALL)) {
        budget.refuse(flooder);
      } else {
        budget.admit(flooder, SMALL, false);
      }
    }
  }
  ASSERT_GT((budget.bytes() + SMALL) * 4, DeliveryBudget::BYTES * 3) << "held at the mark";
  // The worker takes the 20 oldest, a flooder's each; a light sender's 40 come in behind, and
  // from the 21st on the budget is past the mark again.
  for (int i = 0; i < 20; ++i) budget.take("f" + std::to_string(i % 16));
  for (int i = 0; i < 40; ++i) {
    ASSERT_FALSE(budget.pays("bo", SMALL)) << "delivery " << i << " of the light sender";
    budget.admit("bo", SMALL, false);
  }
  EXPECT_TRUE(budget.pays("f10", SMALL)) << "a flooder past the mark, one taken from it";
  // The flood goes on, refused, while the store stalls; the light sender's pile passes its fair
  // part of what waits (from its 46th), still under half what each flooder sent.
  for (int round = 0; round < 200; ++round) {
    for (int f = 0; f < 16; ++f) {
      const std::string flooder = "f" + std::to_string(f);
      ASSERT_TRUE(budget.pays(flooder, SMALL)) << flooder << " in round " << round;
      budget.refuse(flooder);
    }
  }
  for (int i = 40; i < 100; ++i) {
    ASSERT_FALSE(budget.pays("bo", SMALL)) << "delivery " << i << " of the light sender";
    budget.admit("bo", SMALL, false);
  }

  // Emptied, the budget forgets the flood: "bo" alone past the mark now sent the most.
  while (budget.waiting() > 0) {
    for (int f = 0; f < 16; ++f) budget.take("f" + std::to_string(f));
    budget.take("bo");
  }
  for (int i = 0; i < 768; ++i) budget.admit("bo", SMALL, false);
  EXPECT_TRUE(budget.pays("bo", SMALL));
}

// A full budget of acknowledged deliveries sheds none of them, for any arrival; a QoS 0 one
// anywhere is what goes.
TEST(DeliveryBudget, AnAcknowledgedDeliveryIsNeverShedAndAQoS0OneIs) {
  DeliveryBudget budget;
  fill(budget, {{"bo", false}});
  for (const char* sender : {"bo", "cy", ""}) {
    EXPECT_FALSE(budget.make_room(sender, SMALL)) << sender;
  }
  EXPECT_EQ(budget.waiting(), FULL);
  // Cy's one QoS 0 delivery, behind the 1,024: the only one that may go.
  budget.take("bo");
  budget.admit("cy", SMALL, true);
  EXPECT_TRUE(budget.make_room("dee", SMALL));
  EXPECT_EQ(taken(budget, "cy", 1), std::vector<bool>{false});
  EXPECT_EQ(budget.drained_drops(), std::nullopt) << "Bo's still wait";
}

// Which sender's QoS 0 delivery a full budget sheds for an arrival: the sender with the most
// waiting, its oldest QoS 0 one even behind older acknowledged ones; the arrival's own sender on a
// tie; by memory when that is the larger share. The bank's ("") are never taken.
TEST(DeliveryBudget, AFullBudgetShedsTheOldestQoS0DeliveryOfTheHeaviestSender) {
  struct Case {
    const char* what;
    std::vector<Arrival> fill;  // repeated until the count is full
    std::string arrival;
    std::string shed_from;  // whose oldest QoS 0 delivery went
  };
  const std::vector<Case> cases = {
      {"Bo has the most: Bo's oldest QoS 0, behind its acknowledged one",
       {{"bo", false}, {"bo", true}, {"cy", true}},
       "dee",
       "bo"},
      {"a tie of Bo and Cy: the arrival's own sender, Cy",
       {{"bo", true}, {"cy", true}},
       "cy",
       "cy"},
      {"a tie of Bo and Cy: the arrival's own sender, Bo",
       {{"cy", true}, {"bo", true}},
       "bo",
       "bo"},
      {"the arrival's own sender has fewer: the heavier Bo",
       {{"bo", true}, {"bo", true}, {"cy", true}},
       "cy",
       "bo"},
      {"the bank's notices are never shed, however many wait",
       {{"", true}, {"", true}, {"", true}, {"cy", true}},
       "dee",
       "cy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeliveryBudget budget;
    fill(budget, c.fill);
    ASSERT_TRUE(budget.make_room(c.arrival, SMALL));
    EXPECT_EQ(budget.waiting(), FULL - 1);
    // The shed one is the sender's first QoS 0 delivery; every other delivery is kept.
    std::vector<bool> expected;
    bool shed = false;
    for (std::size_t i = 0, seen = 0; seen < 4; ++i) {
      const Arrival& a = c.fill[i % c.fill.size()];
      if (a.sender != c.shed_from) continue;
      ++seen;
      expected.push_back(!(a.qos0 && !shed));
      if (a.qos0) shed = true;
    }
    EXPECT_EQ(taken(budget, c.shed_from, 4), expected);
  }
}

// Memory is what counts: one sender with few large deliveries outweighs one with many small ones.
// A shedding that cannot make room sheds nothing at all.
TEST(DeliveryBudget, MemoryCountsAndRoomThatCannotBeMadeShedsNothing) {
  DeliveryBudget budget;
  constexpr std::size_t LARGE = 16 * 1024;
  for (int i = 0; i < 400; ++i) budget.admit("bo", LARGE, true);  // 6.25 MB: 78 % of the memory
  for (int i = 0; i < 600; ++i) budget.admit("cy", 1024, true);   // more of them, 7 % of it
  EXPECT_TRUE(budget.make_room("dee", 2 * 1024 * 1024));
  EXPECT_EQ(taken(budget, "bo", 1), std::vector<bool>{false}) << "Bo outweighs by memory";
  EXPECT_EQ(taken(budget, "cy", 1), std::vector<bool>{true});

  DeliveryBudget few;
  for (int i = 0; i < 2; ++i) few.admit("bo", 3 * 1024 * 1024, true);  // two QoS 0 of 3 MB
  few.admit("cy", 1024 * 1024, false);                                 // acknowledged, 1 MB
  const std::size_t bytes = few.bytes();
  EXPECT_FALSE(few.make_room("dee", 8 * 1024 * 1024));  // even shedding both leaves no room
  EXPECT_EQ(few.bytes(), bytes);
  EXPECT_EQ(taken(few, "bo", 2), (std::vector<bool>{true, true}));
  few.take("cy");
  EXPECT_EQ(few.drained_drops(), std::nullopt) << "nothing was shed";
  few.admit("bo", SMALL, true);
  few.refuse("bo");
  few.take("bo");
  EXPECT_EQ(few.drained_drops(), 1u);
  EXPECT_EQ(few.drained_drops(), std::nullopt);
}

// Sixteen holds in each interval of 100 ms, counted from the first hold of the interval; an
// interval starts again when the clock goes back.
TEST(DeliveryBudget, HoldsAreRationedSixteenInEachHundredMilliseconds) {
  struct Step {
    double at;
    int asked;
    int granted;
  };
  const std::vector<Step> steps = {
      {10.0, 20, 16},                // the interval's sixteen
      {10.0999, 1, 0},               // still the same interval
      {10.1, 20, 16},                // 100 ms after its start: a new one
      {10.15, 1, 0},   {9.0, 1, 1},  // the clock went back
  };
  DeliveryBudget budget;
  for (const Step& s : steps) {
    int granted = 0;
    for (int i = 0; i < s.asked; ++i) granted += budget.spend_hold(s.at) ? 1 : 0;
    EXPECT_EQ(granted, s.granted) << "at " << s.at;
  }
}

// Amid traffic, holds keep the reading for at most a fifth of the time: after a hold of 10 ms,
// the next is granted only 40 ms after it ended. A quiet phone's delivery is held all the same,
// and a later hold owes its own share, never less than an earlier one left.
TEST(DeliveryBudget, AfterAHoldTheReadingIsOwedFourTimesItsLength) {
  struct Step {
    double began;  // of a hold that ended at `ended` (none when equal)
    double ended;
    double asked_at;
    bool quiet;
    bool granted;
  };
  const std::vector<Step> steps = {
      {10.0, 10.01, 10.03, false, false},                             // 20 ms into the 40 owed
      {0, 0, 10.0499, false, false},      {0, 0, 10.03, true, true},  // a quiet phone
      {0, 0, 10.05, false, true},                                     // the 40 ms are over
      {10.05, 10.25, 10.3, false, false},                             // a hold of 200 ms: 800 owed
      {10.3, 10.301, 10.4, false, false},  // a short one after it (a full budget's) leaves them
      {0, 0, 11.05, false, true},
  };
  DeliveryBudget budget;
  for (const Step& s : steps) {
    if (s.ended > s.began) budget.hold_ended(s.began, s.ended);
    EXPECT_EQ(budget.spend_hold(s.asked_at, s.quiet), s.granted) << "at " << s.asked_at;
  }
}

}  // namespace
}  // namespace wendral::messaging
