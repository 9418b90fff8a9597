// Addresses on the maker's download host: a URL split as the update rules read it, and a GET
// that follows redirects by hand so that every hop is checked before it is requested.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/http_session.h"

namespace wendral::support {

struct UrlParts {
  std::string scheme;  // lower-cased
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;       // lower-cased, without brackets
  std::string port_text;  // as written; empty when absent
  std::string path;
  std::string query;
  std::string fragment;
};

// Throws ValueError for an unclosed bracket in the host part.
UrlParts split_url(std::string_view url);
// The port, none when absent; ValueError when it is not a number from 0 to 65535.
std::optional<int> url_port(const UrlParts& parts);

// HTTPS on the download host at port 443, without user name or password.
bool download_host_address(std::string_view url);

// Sends `request` and follows up to 30 redirects, each target checked by `allowed` before it is
// requested (a refused hop: ValueError `refused_message`). Returns the final streamed reply and
// writes its address into `final_url`.
std::shared_ptr<api::HttpStream> open_following(
    api::HttpSession& session, api::HttpRequest request,
    const std::function<bool(std::string_view)>& allowed, std::string_view refused_message,
    std::string& final_url);

// Throws RequestError for a status from 400 to 599.
void raise_for_status(int status);

}  // namespace wendral::support
