// Sending one feature operation and reading the feature data: plain functions on a worker thread.
#include <set>

#include "api/http_session.h"
#include "bank/wendral_features.h"
#include "bank/wendral_records.h"
#include "core/json_values.h"
#include "core/unicode_text.h"

namespace wendral::bank {
namespace {

using api::WendralError;

constexpr double CONNECT_TIMEOUT_SECONDS = 5.0;
constexpr double SEND_READ_TIMEOUT_SECONDS = 25.0;
constexpr double READ_TIMEOUT_SECONDS = 20.0;
constexpr std::size_t MAX_PAGE_RECORDS = 1000;
// Counted in code points, not bytes.
constexpr std::size_t MAX_CURSOR_CHARACTERS = 2048;
// Cursors followed, not pages: the first page needs none, so up to 21 pages can be fetched.
constexpr std::size_t MAX_CURSORS = 20;
constexpr const char* NO_FINAL_REPLY =
    "No final reply arrived. Check this saved request; do not create a replacement.";
constexpr const char* NOT_READ_BACK =
    "The server accepted this setting, but reading it back did not confirm the change. Retry "
    "shortly or contact staff.";
constexpr const char* PAGES_INCOMPLETE = "SOS pagination did not complete. Refresh before acting.";
constexpr const char* REFRESH_FAILED = "Could not refresh this service. Try again shortly.";

constexpr auto member = &core::json_member_or_null;

// A query value with every byte outside the unreserved characters percent-encoded (server text
// such as a cursor never shapes the address).
std::string query_value(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Plain char may be signed; without the cast a byte above 0x7F could give a negative index
    // into HEX. "a b/ü" in UTF-8 becomes "a%20b%2F%C3%BC".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    }
  }
  return out;
}

// Names go in unencoded, so they must be plain literals as in read(); values are encoded. An empty
// list adds nothing, not even the question mark.
std::string query_text(const std::vector<std::pair<std::string, std::string>>& parameters) {
  std::string text;
  for (const auto& [name, value] : parameters) {
    text += text.empty() ? "?" : "&";
    text += name + "=" + query_value(value);
  }
  return text;
}

}  // namespace

// Merges pages that may overlap. `positions_` maps an id to its index in `merged_`, so a repeated
// record keeps its first place. Id and revision are read without checks, which is why read()
// validates a page before adding it.
void SosPages::add(const core::Json& requests) {
  for (const core::Json& record : requests) {
    const std::string id = record["id"].get<std::string>();
    const auto found = positions_.find(id);
    if (found == positions_.end()) {
      positions_.emplace(id, merged_.size());
      merged_.push_back(record);
    } else if (record["revision"] >= merged_[found->second]["revision"]) {
      merged_[found->second] = record;
    }
  }
}

FeatureReply send(const BankAccess& access, const api::PlayerIdentity& identity,
                  std::string_view kind, const core::Json& body, std::string_view key,
                  std::string_view resource) {
  // Route, key and headers are settled outside the try block, so a failure here reaches the caller
  // as an exception and means nothing was sent. Moving one of these steps below would report it as
  // an open outcome.
  const FeatureRoute route = spec(kind, body, resource);
  identifier(std::string(key));
  if (!valid_transfer_key(key)) throw WendralError("Invalid saved request key.");
  core::HttpHeaders headers = account_headers(access, identity);
  api::set_header(headers, "Content-Type", "application/json");
  api::set_header(headers, "Idempotency-Key", key);
  // From here the request may reach the server: every failure is an open outcome.
  try {
    FeatureReply reply;
    {
      // The inner block ends the session and its response before the read-back below opens a
      // session of its own.
      api::HttpSession session;
      api::HttpRequest request;
      request.method = route.method;
      request.url = request_url(route);
      request.headers = std::move(headers);
      // Sorted keys give the same text for the same saved body, so a retry under the same
      // idempotency key repeats the request. A DELETE carries its meaning in the route and sends
      // no body.
      if (route.method != "DELETE")
        request.body = core::to_json_text(body, core::JsonStyle{.sort_keys = true});
      request.connect_timeout_seconds = CONNECT_TIMEOUT_SECONDS;
      request.read_timeout_seconds = SEND_READ_TIMEOUT_SECONDS;
      request.stop = access.stop;
      api::HttpResponse response = session.send(request);
      std::optional<core::Json> payload;
      // A reply that is not JSON becomes an empty payload, so receipt() can still report it along
      // with its HTTP status. Letting the exception out would lose that status.
      try {
        payload = response.json();
      } catch (const std::exception&) {
        payload = std::nullopt;
      }
      reply = receipt(kind, body, resource, payload, response.status(), identity, std::string(key));
      reply.retry_after = api::retry_after(response).value_or(0.0);
    }
    // A completed preference change is trusted only after a fresh read shows the same value. If
    // the read fails or differs, the outcome goes back to "unknown" with the payload dropped,
    // while the HTTP status and retry delay are kept.
    if (kind == "sos_preferences" && reply.state == "completed") {
      bool confirmed = false;
      try {
        confirmed =
            core::json_equal(member(read(access, identity, "preferences"), "receive_alerts"),
                             body["receive_alerts"]);
      } catch (const WendralError&) {
        confirmed = false;
      }
      if (!confirmed)
        return FeatureReply{"unknown", core::Json::object(), NOT_READ_BACK, reply.http,
                            reply.retry_after};
    }
    return reply;
  } catch (const std::exception&) {
    // The status is left empty because the failure may have come before any reply.
    return FeatureReply{"unknown", core::Json::object(), NO_FINAL_REPLY, std::nullopt, 0.0};
  }
}

// Callers must use the returned value, not their input: for some kinds it is a normalised copy.
// Bad data throws WendralError.
core::Json validate_read(std::string_view kind, const core::Json& data) {
  if (!data.is_object()) throw WendralError("The service returned an invalid response.");
  if (kind == "preferences") {
    if (!member(data, "receive_alerts").is_boolean())
      throw WendralError("Invalid SOS preferences response.");
    return data;
  }
  if (kind == "tracking") {
    const core::Json server = member(data, "server_name");
    return tracking_catalog(data, server.is_string() ? server.get<std::string>() : "");
  }
  if (kind == "shares") {
    // Either name is accepted, with `grants` winning if both exist. The checked records are
    // returned under `grants`, so readers need to look in one place.
    const core::Json shares = data.contains("grants") ? data["grants"] : member(data, "shares");
    if (!shares.is_array() || shares.size() > MAX_PAGE_RECORDS)
      throw WendralError("Invalid vehicle sharing response.");
    core::Json result = data;
    core::Json grants = core::Json::array();
    for (const core::Json& share : shares) grants.push_back(share_record(share));
    result["grants"] = std::move(grants);
    return result;
  }
  if (kind == "sos") {
    const core::Json requests = member(data, "requests");
    if (!requests.is_array() || requests.size() > MAX_PAGE_RECORDS)
      throw WendralError("Invalid SOS response.");
    // The helpers are called for their exceptions and their results are dropped. One bad entry
    // rejects the whole page.
    for (const core::Json& entry : requests) {
      if (!entry.is_object()) throw WendralError("Invalid SOS record.");
      description(member(entry, "message"), 500);
      whole(member(entry, "reward"));
      sos_record(entry);
    }
    return data;
  }
  if (kind == "sos_one") {
    sos_record(member(data, "sos"));
    return data;
  }
  throw core::ValueError("Unknown read kind");
}

core::Json read(const BankAccess& access, const api::PlayerIdentity& identity,
                std::string_view kind, const std::optional<std::string>& resource) {
  // Stays outside the try block, so an exception from building the headers keeps its own type and
  // text.
  const core::HttpHeaders headers = account_headers(access, identity);
  try {
    std::string path;
    if (kind == "sos_one") {
      path = "sos/" + identifier(resource ? core::Json(*resource) : core::Json());
    } else {
      for (const auto& [name, read_path] : READS)
        if (name == kind) path = read_path;
      if (path.empty()) throw core::ValueError("Unknown read kind");
    }
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string configured;
    if (kind == "sos" || kind == "tracking") {
      configured = api::server_name(access.config);
      parameters.emplace_back("server_name", configured);
    }
    if (kind == "sos") parameters.emplace_back("limit", "100");

    SosPages merged;
    std::set<std::string> followed;
    while (true) {
      const std::string token(core::find_header(headers, "x-api-key").value_or(""));
      api::HttpSession session;
      api::HttpRequest request;
      request.method = "GET";
      request.url = api::BASE + "/" + path + query_text(parameters);
      request.headers = headers;
      request.connect_timeout_seconds = CONNECT_TIMEOUT_SECONDS;
      request.read_timeout_seconds = READ_TIMEOUT_SECONDS;
      request.stop = access.stop;
      api::HttpResponse response = session.send(request);
      if (response.status() != 200) {
        const int status = response.status();
        throw WendralError(status == 404 || status == 405 || status == 501
                               ? "Service not available yet."
                               : "Could not refresh this service.",
                           status, api::retry_after(response));
      }
      core::Json data = response.json();
      // The configured name replaces whatever the reply holds before validation, because
      // validate_read() hands this field to tracking_catalog().
      if (kind == "tracking" && data.is_object()) data["server_name"] = configured;
      core::Json page = validate_read(kind, data);
      if (kind != "sos") return page;

      merged.add(page["requests"]);
      const core::Json cursor = member(page, "next_cursor");
      // A missing or null cursor marks the last page. That page is returned with the merged
      // requests of all pages and a null cursor, so the caller sees one complete list.
      if (!core::json_truthy(cursor)) {
        page["requests"] = merged.requests();
        page["next_cursor"] = nullptr;
        return page;
      }
      // Each test stops a loop that might not end: a cursor of the wrong type or length, one
      // already followed, or too many records or cursors. An incomplete list is thrown away, not
      // returned as if it were whole.
      if (!cursor.is_string() ||
          core::code_point_length(cursor.get_ref<const std::string&>()) > MAX_CURSOR_CHARACTERS ||
          followed.count(cursor.get<std::string>()) || merged.size() > MAX_PAGE_RECORDS ||
          followed.size() >= MAX_CURSORS)
        throw WendralError(PAGES_INCOMPLETE);
      followed.insert(cursor.get<std::string>());
      // The cursor is kept as the last parameter, so the previous one can be popped while
      // `server_name` and `limit` stay for the next page.
      if (parameters.back().first == "cursor") parameters.pop_back();
      parameters.emplace_back("cursor", cursor.get<std::string>());
    }
  } catch (const WendralError&) {
    // Passed on unchanged to keep the status and retry delay set above; other exceptions are
    // replaced by one general message.
    throw;
  } catch (const std::exception&) {
    throw WendralError(REFRESH_FAILED);
  }
}

}  // namespace wendral::bank
