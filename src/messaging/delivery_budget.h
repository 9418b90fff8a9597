// The budget of the deliveries that wait for the messaging worker without the client holding them:
// QoS 0 ones (this program publishes at QoS 1 only: they come from other programs) and QoS 1 ones
// the client acknowledged at once. It bounds them by memory alone, each delivery costed with its
// record and each sender with a delivery waiting with its own, so that many light senders may each
// have enough waiting to be told from a flood, and many senders of a few deliveries each take no
// more memory than a few senders of many. Full, it makes room only by shedding QoS 0 deliveries,
// the oldest of the sender with the most waiting (the arrival's own where no other sender has
// more); an acknowledged delivery, which the broker will not send again, is never shed. Where no
// QoS 0 delivery may go, the caller holds a QoS 1 arrival (back-pressure: the client reads nothing
// more until the worker has it) and drops a QoS 0 one.
//
// Past three quarters of the bound the heavy senders pay: an arrival from a sender who, with it,
// has at least its fair part of the deliveries that wait (their count over the senders with
// deliveries waiting) and sent at least half as many deliveries as the senders did on average
// since the budget was last empty (the older half of a long flood counting half), is refused
// (pays), acknowledged and dropped where it arrives rather than held. So a flood faster than the
// store costs its own senders, however many accounts it is spread over, not the light ones behind
// them on the wire; a delivery taken in is never shed for it. Heaviness is read in deliveries,
// not bytes: a friend's paste of long lines amid a flood of short ones is fewer deliveries than
// each flooding account's, though more memory. It is what a sender sent, refused arrivals
// included, as well as what it has waiting: the worker takes deliveries in their order of
// arrival, so behind a flood's backlog (or through a stall) a light sender's few pile up while
// the flood's senders, refused, have fewer waiting than their pace; and a paste just past the
// mark may be more than half what each flooding account sent so far while it waits less than
// their fair part. The average, not the most any sent: one heavy sender (a paste past its fair
// part, refused) would otherwise lift the bar above every flooding account, and none would pay.
//
// It also keeps the ration of holds granted while the worker is free. Not thread-safe: its owner
// calls it under one lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wendral::messaging {

class DeliveryBudget {
 public:
  static constexpr std::size_t BYTES = 8 * 1024 * 1024;
  // What a sender with deliveries waiting costs besides them: its entries in the two maps below
  // and the first blocks of its two queues (about 1.5 KB with libstdc++).
  static constexpr std::size_t SENDER_RECORD = 1536;
  // At most HOLDS holds granted in each interval of HOLD_INTERVAL seconds (spend_hold).
  static constexpr int HOLDS = 16;
  static constexpr double HOLD_INTERVAL = 0.1;
  // Holds keep the reading for at most this share of the time amid traffic: after a hold of d
  // seconds, none is granted for d * (1 / HOLD_SHARE - 1).
  static constexpr double HOLD_SHARE = 0.2;

  // Whether a delivery of `cost` from `sender` fits as things stand.
  bool fits(std::string_view sender, std::size_t cost) const {
    return bytes_ + with_record(sender, cost) <= BYTES;
  }
  // Makes room for a delivery of `cost` from `sender` ("" for the bank's notices, never shed) by
  // shedding QoS 0 deliveries as above; true when it fits then. Sheds nothing when it cannot fit.
  bool make_room(std::string_view sender, std::size_t cost);
  // A delivery goes into the command queue behind those that wait.
  void admit(std::string_view sender, std::size_t cost, bool qos0);
  // Whether a delivery of `cost` from `sender` ("" for the bank's: never) is refused on arrival,
  // the budget being past three quarters and its sender among the heaviest (above).
  bool pays(std::string_view sender, std::size_t cost) const;
  // An arrival from `sender` refused: a QoS 0 one for which no room could be made, or one that
  // pays.
  void refuse(std::string_view sender);
  // The worker takes `sender`'s oldest budgeted delivery out of the queue; false when it was shed
  // and is to be passed over.
  bool take(std::string_view sender);

  std::size_t waiting() const { return waiting_; }
  std::size_t bytes() const { return bytes_; }
  // Deliveries shed or refused since the last call, once nothing waits any more; none otherwise.
  std::optional<std::size_t> drained_drops();
  // Deliveries shed or refused since the budget was made.
  std::size_t total_drops() const { return total_dropped_; }

  // Spends one hold of the interval that `now` (monotonic seconds) falls in; false when the
  // interval's holds are spent, or, unless the phone is `quiet`, while the reading is still owed
  // its share after the last hold (hold_ended).
  bool spend_hold(double now, bool quiet = false);
  // A hold that began at `began` ended at `ended` (monotonic seconds): the reading is owed the
  // time after it that keeps holds within HOLD_SHARE.
  void hold_ended(double began, double ended);

 private:
  struct Load {
    struct Queued {
      std::size_t cost = 0;
      bool qos0 = false;
      bool shed = false;
    };
    bool bank = false;  // the bank's notices: never shed, never a sender that pays
    std::size_t waiting = 0;
    std::size_t bytes = 0;
    std::deque<Queued> queued;     // every delivery of the sender in the queue, oldest first
    std::size_t first = 0;         // serial number of queued.front()
    std::deque<std::size_t> qos0;  // serial numbers of its QoS 0 deliveries not shed, oldest first
  };
  // What a sender sent since the budget was last empty, refused arrivals included.
  struct Sent {
    std::size_t deliveries = 0;
  };
  // `cost`, and the sender's record where it has nothing waiting yet.
  std::size_t with_record(std::string_view sender, std::size_t cost) const {
    return cost + (senders_.contains(sender) ? 0 : SENDER_RECORD);
  }
  // Counts an arrival; the first into an empty budget starts the count afresh, and every
  // FORGET_AFTER arrivals halve what was counted before them.
  void count_arrival(std::string_view sender);
  static constexpr std::size_t FORGET_AFTER = 4096;
  // One more of `load`'s deliveries of `cost` waits (`more`), or one fewer.
  void change(Load& load, bool more, std::size_t cost);

  std::map<std::string, Load, std::less<>> senders_;
  std::map<std::string, Sent, std::less<>> sent_;
  std::size_t arrivals_ = 0;      // counted in sent_ since it was last halved or cleared
  std::size_t sent_total_ = 0;    // the deliveries counted in sent_, the bank's aside
  std::size_t senders_sent_ = 0;  // and their senders
  std::size_t waiting_ = 0;
  std::size_t bytes_ = 0;
  std::size_t senders_waiting_ = 0;  // senders (the bank's aside) with a delivery waiting
  std::size_t dropped_ = 0;
  std::size_t total_dropped_ = 0;
  double interval_start_ = -HOLD_INTERVAL;
  int interval_holds_ = 0;
  double reading_owed_until_ = 0.0;
};

}  // namespace wendral::messaging
