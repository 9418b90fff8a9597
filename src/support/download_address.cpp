/*
 * Splits URLs into parts, decides whether an address is on the download host, and sends a request
 * along its redirects one hop at a time. split_url does the parsing and url_port turns the raw
 * port text into a number; download_host_address runs both and turns their ValueError into a plain
 * false. open_following takes its address test from the caller and returns the first reply that is
 * not a redirect, so error statuses still have to go through raise_for_status. No state is kept
 * between calls.
 */
#include "support/download_address.h"

#include <charconv>

#include "core/ascii_case.h"
#include "core/build_hosts.h"
#include "core/errors.h"

namespace wendral::support {

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos && colon > 0) {
    const std::string_view scheme = rest.substr(0, colon);
    // A scheme must begin with a letter, so "1a:b" stays whole and ends up as the path. The casts
    // keep isalpha and isalnum defined for bytes above 127.
    bool plain = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0;
    for (const char c : scheme) {
      plain = plain &&
              (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
    }
    if (plain) {
      parts.scheme = core::ascii_lower(scheme);
      rest.remove_prefix(colon + 1);
    }
  }
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
    parts.query = std::string(rest.substr(mark + 1));
    rest = rest.substr(0, mark);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find('/');
    std::string_view netloc = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if ((netloc.find('[') == std::string_view::npos) !=
        (netloc.find(']') == std::string_view::npos)) {
      throw core::ValueError("Invalid IPv6 URL");
    }
    // The last "@" ends the user information, so "//a@b@h" gives user "a@b" and host "h". The user
    // is set, perhaps to empty text, whenever an "@" is present; the password only when a colon
    // follows the user.
    if (const std::size_t at = netloc.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = netloc.substr(0, at);
      netloc.remove_prefix(at + 1);
      const std::size_t colon = userinfo.find(':');
      parts.user = std::string(userinfo.substr(0, colon));
      if (colon != std::string_view::npos) parts.password = std::string(userinfo.substr(colon + 1));
    }
    std::string_view host = netloc;
    // A bracketed host holds colons of its own, so the port is looked for only after the bracket:
    // "[::1]:443" gives host "::1" and port text "443".
    if (host.starts_with('[')) {
      const std::size_t bracket = host.find(']');
      parts.host = core::ascii_lower(host.substr(1, bracket - 1));
      host.remove_prefix(bracket + 1);
      if (host.starts_with(':')) parts.port_text = std::string(host.substr(1));
    } else {
      const std::size_t colon = host.find(':');
      parts.host = core::ascii_lower(host.substr(0, colon));
      if (colon != std::string_view::npos) parts.port_text = std::string(host.substr(colon + 1));
    }
  }
  parts.path = std::string(rest);
  return parts;
}

std::optional<int> url_port(const UrlParts& parts) {
  if (parts.port_text.empty()) return std::nullopt;
  int port = -1;
  const char* end = parts.port_text.data() + parts.port_text.size();
  const auto [ptr, ec] = std::from_chars(parts.port_text.data(), end, port);
  // Requiring ptr to reach the end refuses trailing text such as "443x", and ec catches numbers
  // too large for an int.
  if (ec != std::errc() || ptr != end || port < 0 || port > 65535) {
    throw core::ValueError("Port could not be cast to integer value");
  }
  return port;
}

bool download_host_address(std::string_view url) {
  try {
    const UrlParts parts = split_url(url);
    const auto port = url_port(parts);
    return parts.scheme == "https" && parts.host == core::build_hosts::DOWNLOAD_HOST &&
           (!port || *port == 443) && (!parts.user || parts.user->empty()) &&
           (!parts.password || parts.password->empty());
  } catch (const core::ValueError&) {
    return false;
  }
}

namespace {

// The absolute address a Location header names, relative to `base`.
std::string resolve(std::string_view base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  const std::size_t scheme_end = base.find("://");
  const std::size_t path_start = base.find('/', scheme_end + 3);
  const std::string origin(base.substr(0, path_start));
  if (location.starts_with("//"))
    return std::string(base.substr(0, scheme_end + 1)) + std::string(location);
  if (location.starts_with('/')) return origin + std::string(location);
  std::string path =
      path_start == std::string_view::npos ? "/" : std::string(base.substr(path_start));
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + std::string(location);
}

}  // namespace

// The address in `request` itself is not passed to `allowed`; callers check it beforehand.
// `final_url` is written only on a normal return.
std::shared_ptr<api::HttpStream> open_following(
    api::HttpSession& session, api::HttpRequest request,
    const std::function<bool(std::string_view)>& allowed, std::string_view refused_message,
    std::string& final_url) {
  constexpr int MAX_REDIRECTS = 30;
  for (int hop = 0;; ++hop) {
    std::shared_ptr<api::HttpStream> reply = session.open_stream(request);
    const int status = reply->status();
    const auto location = reply->header("Location");
    // A 304, or a 3xx reply without a Location, names no next address and is returned as final.
    if (status < 300 || status >= 400 || status == 304 || !location) {
      final_url = request.url;
      return reply;
    }
    reply->close();
    // Hops count from 0, so 30 redirects are followed and a thirty-first, seen at hop 30, throws.
    if (hop >= MAX_REDIRECTS) throw core::RequestError("Exceeded 30 redirects.");
    const std::string next = resolve(request.url, *location);
    if (!allowed(next)) throw core::ValueError(std::string(refused_message));
    request.url = next;
    if (status == 303) request.method = "GET";
  }
}

void raise_for_status(int status) {
  if (status >= 400 && status <= 599) {
    throw core::RequestError("HTTP " + std::to_string(status) + " error");
  }
}

}  // namespace wendral::support
