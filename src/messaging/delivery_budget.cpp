#include "messaging/delivery_budget.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace wendral::messaging {

bool DeliveryBudget::make_room(std::string_view sender, std::size_t cost) {
  std::vector<std::pair<Load*, std::size_t>> taken;  // what was shed, and its serial number
  while (!fits(cost)) {
    const auto own = senders_.find(sender);
    Load* heaviest = own != senders_.end() && !own->first.empty() && !own->second.qos0.empty()
                         ? &own->second
                         : nullptr;
    double most = heaviest != nullptr ? heaviest->share() : -1.0;
    for (auto& [name, load] : senders_) {
      if (name != sender && !name.empty() && !load.qos0.empty() && load.share() > most) {
        most = load.share();
        heaviest = &load;
      }
    }
    if (heaviest == nullptr) {
      for (auto it = taken.rbegin(); it != taken.rend(); ++it) {  // put back what was shed
        auto& [load, serial] = *it;
        auto& item = load->queued[serial - load->first];
        item.shed = false;
        load->qos0.push_front(serial);
        ++load->waiting;
        load->bytes += item.cost;
        ++waiting_;
        bytes_ += item.cost;
      }
      return false;
    }
    const std::size_t serial = heaviest->qos0.front();
    heaviest->qos0.pop_front();
    auto& item = heaviest->queued[serial - heaviest->first];
    item.shed = true;
    --heaviest->waiting;
    heaviest->bytes -= item.cost;
    --waiting_;
    bytes_ -= item.cost;
    taken.emplace_back(heaviest, serial);
  }
  dropped_ += taken.size();
  total_dropped_ += taken.size();
  return true;
}

bool DeliveryBudget::pays(std::string_view sender, std::size_t cost) const {
  if (sender.empty()) return false;
  const bool past_mark = (waiting_ + 1) * 4 > ITEMS * 3 || (bytes_ + cost) * 4 > BYTES * 3;
  if (!past_mark) return false;
  const auto own = senders_.find(sender);
  if (own == senders_.end() || own->second.waiting < LIGHT) return false;
  const auto own_sent = sent_.find(sender);
  if (own_sent == sent_.end()) return false;
  double heaviest = 0;
  for (const auto& [name, sent] : sent_) {
    if (!name.empty()) heaviest = std::max(heaviest, sent.share());
  }
  return own_sent->second.share() * 2 >= heaviest;
}

void DeliveryBudget::count_arrival(std::string_view sender, std::size_t cost) {
  if (waiting_ == 0) {
    sent_.clear();
    arrivals_ = 0;
  }
  // The older half of a long flood counts half, so that the record stays small.
  if (++arrivals_ > FORGET_AFTER) {
    for (auto it = sent_.begin(); it != sent_.end();) {
      it->second.count /= 2;
      it->second.bytes /= 2;
      it = it->second.count == 0 ? sent_.erase(it) : std::next(it);
    }
    arrivals_ = 1;
  }
  auto found = sent_.find(sender);
  if (found == sent_.end()) found = sent_.emplace(std::string(sender), Sent{}).first;
  ++found->second.count;
  found->second.bytes += cost;
}

void DeliveryBudget::refuse(std::string_view sender, std::size_t cost) {
  count_arrival(sender, cost);
  ++dropped_;
  ++total_dropped_;
}

void DeliveryBudget::admit(std::string_view sender, std::size_t cost, bool qos0) {
  count_arrival(sender, cost);
  auto found = senders_.find(sender);
  if (found == senders_.end()) found = senders_.emplace(std::string(sender), Load{}).first;
  Load& load = found->second;
  if (qos0) load.qos0.push_back(load.first + load.queued.size());
  load.queued.push_back({cost, qos0, false});
  ++load.waiting;
  load.bytes += cost;
  ++waiting_;
  bytes_ += cost;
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
    --load.waiting;
    load.bytes -= item.cost;
    --waiting_;
    bytes_ -= item.cost;
  }
  if (load.queued.empty()) senders_.erase(found);
  return kept;
}

std::optional<std::size_t> DeliveryBudget::drained_drops() {
  if (dropped_ == 0 || waiting_ != 0) return std::nullopt;
  return std::exchange(dropped_, 0);
}

bool DeliveryBudget::spend_hold(double now) {
  // (A nanosecond's slack: the difference of two clock readings rounds.)
  if (now - interval_start_ >= HOLD_INTERVAL - 1e-9 || now < interval_start_) {
    interval_start_ = now;
    interval_holds_ = 0;
  }
  if (interval_holds_ >= HOLDS) return false;
  ++interval_holds_;
  return true;
}

}  // namespace wendral::messaging
