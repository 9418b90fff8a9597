// The messages app's content key, computed on every render of the phone while the app is open:
// an open conversation of 400 messages with 200 saved contacts. Its median should stay within
// 0.3 ms. Also the comparison with an equal key, the common case of a render that changes nothing.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "messaging/messages_app.h"

namespace {

using namespace wendral;

constexpr const char* PEER = "0000001000";

messaging::MessagingView thread_view() {
  messaging::MessagingView view;
  view.number = "0000000001";
  view.peer = PEER;
  for (int i = 0; i < 200; ++i) {
    char number[11];
    std::snprintf(number, sizeof number, "%010d", 1000 + i);
    view.contacts.push_back({number, "Contact number " + std::to_string(i), false, i % 7 == 0});
  }
  for (int i = 0; i < 400; ++i) {
    messaging::StoredMessage message;
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i);
    message.id = id;
    message.sender = i % 2 == 0 ? PEER : "0000000001";
    message.recipient = i % 2 == 0 ? "0000000001" : PEER;
    message.time = "2026-12-17T18:15:51.123Z";
    message.message = "A message of ordinary length, about as long as people write them " +
                      std::to_string(i);
    message.peer = PEER;
    message.outgoing = i % 2 != 0;
    message.state = message.outgoing ? "sent" : "received";
    if (i % 10 == 0) {
      message.location_x = 1234.5 * i;
      message.location_y = -42.0 * i;
    }
    view.messages.push_back(std::move(message));
  }
  view.blocked = {"0000009999"};
  return view;
}

void BM_ThreadContentKey(benchmark::State& state) {
  const messaging::MessagingView view = thread_view();
  for (auto _ : state) {
    benchmark::DoNotOptimize(messaging::page_content("thread", std::string(PEER), view));
  }
}
BENCHMARK(BM_ThreadContentKey)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_UnchangedRender(benchmark::State& state) {
  const messaging::MessagingView view = thread_view();
  const messaging::ContentKey stored = messaging::page_content("thread", std::string(PEER), view);
  for (auto _ : state) {
    benchmark::DoNotOptimize(messaging::page_content("thread", std::string(PEER), view) == stored);
  }
}
BENCHMARK(BM_UnchangedRender)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
