#include "messaging/delivery_budget.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace wendral::messaging {

bool DeliveryBudget::make_room(std::string_view sender, std::size_t cost) {
  std::vector<std::pair<Load*, std::size_t>> taken;  // what was shed, and its serial number
  while (!fits(sender, cost)) {
    const auto own = senders_.find(sender);
    Load* heaviest = own != senders_.end() && !own->second.bank && !own->second.qos0.empty()
                         ? &own->second
                         : nullptr;
    std::size_t most = heaviest != nullptr ? heaviest->bytes : 0;
    for (auto& [name, load] : senders_) {
      if (name != sender && !load.bank && !load.qos0.empty() &&
          (heaviest == nullptr || load.bytes > most)) {
        most = load.bytes;
        heaviest = &load;
      }
    }
    if (heaviest == nullptr) {
      for (auto it = taken.rbegin(); it != taken.rend(); ++it) {  // put back what was shed
        auto& [load, serial] = *it;
        auto& item = load->queued[serial - load->first];
        item.shed = false;
        load->qos0.push_front(serial);
        change(*load, true, item.cost);
      }
      return false;
    }
    const std::size_t serial = heaviest->qos0.front();
    heaviest->qos0.pop_front();
    auto& item = heaviest->queued[serial - heaviest->first];
    item.shed = true;
    change(*heaviest, false, item.cost);
    taken.emplace_back(heaviest, serial);
  }
  dropped_ += taken.size();
  total_dropped_ += taken.size();
  return true;
}

bool DeliveryBudget::pays(std::string_view sender, std::size_t cost) const {
  if (sender.empty()) return false;
  if ((bytes_ + with_record(sender, cost)) * 4 <= BYTES * 3) return false;
  // Read in deliveries, the arrival counted: a sender of long lines is not heavier for their
  // length, and of senders sending alike each pays, not only the first of them.
  const auto own = senders_.find(sender);
  const std::size_t own_waiting = (own != senders_.end() ? own->second.waiting : 0) + 1;
  const std::size_t senders = senders_waiting_ + (own_waiting == 1 ? 1 : 0);
  // Below its fair part of what waits, a sender is one of many, not a flood's.
  if (own_waiting * senders < waiting_ + 1) return false;
  // Below half what the senders sent on average, it sends slower than the flood (its few pile up
  // behind the backlog or through a stall). The average, not the most: one heavy sender, a paste
  // past its fair part among them, would otherwise spare every other.
  const auto own_sent = sent_.find(sender);
  const bool counted = own_sent != sent_.end();
  const std::size_t own_count = (counted ? own_sent->second.deliveries : 0) + 1;
  return own_count * 2 * (senders_sent_ + (counted ? 0 : 1)) >= sent_total_ + 1;
}

void DeliveryBudget::change(Load& load, bool more, std::size_t cost) {
  if (more) {
    if (load.waiting++ == 0 && !load.bank) ++senders_waiting_;
    load.bytes += cost;
    ++waiting_;
    bytes_ += cost;
  } else {
    if (--load.waiting == 0 && !load.bank) --senders_waiting_;
    load.bytes -= cost;
    --waiting_;
    bytes_ -= cost;
  }
}

void DeliveryBudget::count_arrival(std::string_view sender) {
  if (waiting_ == 0) {
    sent_.clear();
    arrivals_ = 0;
    sent_total_ = 0;
    senders_sent_ = 0;
  }
  // The older half of a long flood counts half, so that the record stays small.
  if (++arrivals_ > FORGET_AFTER) {
    sent_total_ = 0;
    for (auto it = sent_.begin(); it != sent_.end();) {
      it->second.deliveries /= 2;
      if (!it->first.empty()) sent_total_ += it->second.deliveries;
      if (it->second.deliveries == 0) {
        if (!it->first.empty()) --senders_sent_;
        it = sent_.erase(it);
      } else {
        ++it;
      }
    }
    arrivals_ = 1;
  }
  auto found = sent_.find(sender);
  if (found == sent_.end()) {
    found = sent_.emplace(std::string(sender), Sent{}).first;
    if (!sender.empty()) ++senders_sent_;
  }
  ++found->second.deliveries;
  if (!sender.empty()) ++sent_total_;
}

void DeliveryBudget::refuse(std::string_view sender) {
  count_arrival(sender);
  ++dropped_;
  ++total_dropped_;
}

void DeliveryBudget::admit(std::string_view sender, std::size_t cost, bool qos0) {
  count_arrival(sender);
  auto found = senders_.find(sender);
  if (found == senders_.end()) {
    found = senders_.emplace(std::string(sender), Load{}).first;
    found->second.bank = sender.empty();
    bytes_ += SENDER_RECORD;
  }
  Load& load = found->second;
  if (qos0) load.qos0.push_back(load.first + load.queued.size());
  load.queued.push_back({cost, qos0, false});
  change(load, true, cost);
}

bool DeliveryBudget::take(std::string_view sender) {
  const auto found = senders_.find(sender);
  if (found == senders_.end() || found->second.queued.empty()) return true;
  Load& load = found->second;
  const Load::Queued item = load.queued.front();
  load.queued.pop_front();
  const std::size_t serial = load.first++;
  const bool kept = !item.shed;
  if (kept) {
    if (item.qos0 && !load.qos0.empty() && load.qos0.front() == serial) load.qos0.pop_front();
    change(load, false, item.cost);
  }
  if (load.queued.empty()) {
    senders_.erase(found);
    bytes_ -= SENDER_RECORD;
  }
  return kept;
}

std::optional<std::size_t> DeliveryBudget::drained_drops() {
  if (dropped_ == 0 || waiting_ != 0) return std::nullopt;
  return std::exchange(dropped_, 0);
}

bool DeliveryBudget::spend_hold(double now, bool quiet) {
  // (A nanosecond's slack: the difference of two clock readings rounds.)
  if (now - interval_start_ >= HOLD_INTERVAL - 1e-9 || now < interval_start_) {
    interval_start_ = now;
    interval_holds_ = 0;
  }
  if (interval_holds_ >= HOLDS) return false;
  if (!quiet && now < reading_owed_until_ - 1e-9) return false;
  ++interval_holds_;
  return true;
}

void DeliveryBudget::hold_ended(double began, double ended) {
  const double held = std::max(0.0, ended - began);
  reading_owed_until_ = std::max(reading_owed_until_, ended + held * (1.0 / HOLD_SHARE - 1.0));
}

}  // namespace wendral::messaging
