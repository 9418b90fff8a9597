// Support tools timings (not run by ctest): verify of a 64 KiB offer packet (budget 1 ms), a
// 64 MiB installer download over loopback HTTPS (budget 1 s), and the idle poll of the updater
// and of the repairs controller (budget 20 us). Needs a display for Tk:
// xvfb-run -a tools/bench_support
#include <benchmark/benchmark.h>

#include "api/http_test_route.h"
#include "core/build_hosts.h"
#include "core/sha256.h"
#include "support/app_updates.h"
#include "support/https_server.h"
#include "support/support_repair_ui.h"
#include "support/temp_dir.h"
#include "support_tools/offer_signing.h"
#include "support_tools/support_host.h"

namespace {

using namespace wendral;
using namespace wendral::support;
namespace fixtures = wendral::support::testing;
using core::Json;

tk::Interp& interp() {
  static tk::Interp instance;
  return instance;
}

void VerifyLargestPacket(benchmark::State& state) {
  const fixtures::OfferSigner signer;
  Json offer = fixtures::offer("casino_receipt", {{"machine", "loot"},
                                                  {"fingerprint", std::string(64, 'a')},
                                                  {"request_id", "abcdefghijklmnop"},
                                                  {"receipt", {{"filler", ""}}}});
  // Signs the offer once with an empty filler to learn the size of everything else. Each x adds
  // one byte, as JSON does not escape it: were the base 900 bytes, 65,536 - 900 = 64,636 of them
  // would reach the limit. The base must stay below the limit.
  const std::size_t base = canonical(signer.packet(offer)).size();
  offer["parameters"]["receipt"]["filler"] = std::string(MAX_PACKET_BYTES - base, 'x');
  // The filler changed the offer, so it is signed again; signing stays outside the timed loop.
  const Json packet = signer.packet(offer);
  for (auto _ : state) {
    benchmark::DoNotOptimize(verify(packet, fixtures::OWNER, "1.5.2", fixtures::INSTALLATION,
                                    signer.public_hex(), fixtures::NOW));
  }
}
BENCHMARK(VerifyLargestPacket)->Unit(benchmark::kMicrosecond);

void DownloadInstaller(benchmark::State& state) {
  test_support::HttpsServer server;
  const auto route = server.route(core::build_hosts::DOWNLOAD_HOST);
  api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  std::string bytes(64 * 1024 * 1024, 'x');
  // Gives the filler the marks of a Windows executable: MZ at the start, and at offset 60 the
  // little-endian value 0x80 = 128, the offset where the PE signature is written. Each replacement
  // is as long as what it replaces, so the size stays 64 MiB.
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // The explicit length of 4 matters: without it the string would end at the first zero byte.
  bytes.replace(60, 4, std::string("\x80\0\0\0", 4));
  bytes.replace(128, 4, std::string("PE\0\0", 4));
  server.reply("GET", "/static/downloads/phone/big.exe", test_support::HttpReply::text(bytes));
  // The digest is taken after the header is written, from the same bytes the server sends.
  const Release release{"1.5.3",
                        "https://" + std::string(core::build_hosts::DOWNLOAD_HOST) +
                            "/static/downloads/phone/big.exe",
                        core::sha256_hex(bytes), std::nullopt};
  test_support::TempDir folder;
  StopFlag cancelled;
  for (auto _ : state) {
    download_release(release, folder / "updates", cancelled, [](auto, auto) {});
  }
  api::test_route::clear_loopback_routes();
}
// A fixed count keeps the library from choosing its own number of 64 MiB rounds.
BENCHMARK(DownloadInstaller)->Unit(benchmark::kMillisecond)->Iterations(3);

void IdlePolls(benchmark::State& state) {
  fixtures::SupportHost host(interp());
  fixtures::Surface surface(host);
  UpdaterServices services;
  // Set before the move below, which hands the services to the updater.
  services.cleanup_waits.clear();
  AppUpdater updater(host, &surface, std::move(services));
  RepairServices repair_services;
  repair_services.installation_id = [] {
    return std::optional<std::string>(fixtures::INSTALLATION);
  };
  // Declared before the repairs object and so destroyed after it: the folder outlasts the user of
  // its journal.
  test_support::TempDir folder;
  repair_services.journal_path = folder / "repairs.sqlite3";
  repair_services.monotonic = [] { return 0.0; };  // never due: an idle tick
  SupportRepairs repairs(surface, std::move(repair_services));
  // One iteration polls both, so the reported time is their sum.
  for (auto _ : state) {
    updater.poll();
    repairs.poll();
  }
}
BENCHMARK(IdlePolls)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
