// The requests of the shop pages (catalog loads and orders): each runs on a thread of its own and
// hands exactly one event back through a queue the page's poll step drains. The event carries the
// generation the request was started under, so the page drops answers of a closed page or of an
// earlier account.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/mailbox.h"
#include "core/worker.h"

namespace wendral::shop {

// A worker's answer: the catalog or the receipt it got, or the error text to show.
template <typename Item, typename Receipt>
struct ShopEvent {
  long long generation = 0;
  std::string kind;
  std::optional<std::vector<Item>> catalog;
  std::optional<Receipt> receipt;
  std::string error;
};

template <typename Event>
using ShopEvents = core::UnboundedQueue<Event>;

// The text a failed request shows: the message of an error of one of the `Shown` types (written
// for the user), else `fallback`.
template <typename First, typename... Rest>
std::string shown_error(const std::exception_ptr& failure, std::string_view fallback) {
  try {
    std::rethrow_exception(failure);
  } catch (const First& error) {
    return error.what();
  } catch (...) {
    if constexpr (sizeof...(Rest) > 0) {
      return shown_error<Rest...>(failure, fallback);
    } else {
      return std::string(fallback);
    }
  }
}

// Runs `work` on a thread named `thread_name` and queues its event, or, when it throws, an event
// with shown_error<Shown...>(error, fallback); either way tagged with `kind` and `generation`.
template <typename... Shown, typename Event>
void start_shop_request(std::string_view thread_name, const std::string& kind,
                        long long generation, std::type_identity_t<std::function<Event()>> work,
                        std::string_view fallback, std::shared_ptr<ShopEvents<Event>> events,
                        std::source_location caller = std::source_location::current()) {
  core::run_worker(
      thread_name, std::move(work),
      [fallback = std::string(fallback)](const std::exception_ptr& failure) {
        Event event;
        event.error = shown_error<Shown...>(failure, fallback);
        return event;
      },
      [events = std::move(events), generation, kind](Event event) {
        event.generation = generation;
        event.kind = kind;
        events->push(std::move(event));
      },
      caller);
}

}  // namespace wendral::shop
