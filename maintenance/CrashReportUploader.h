// The upload of one problem report to the maker's web service: log in, post the report as a
// node, log out. Every call is an HTTPS POST with a compact JSON body (net/HttpClient.h):
//
//   login   "/user/login?_format=hal_json"   application/hal+json  {"name": user, "pass": password}
//   upload  "/node?_format=hal_json"          application/hal+json  the node (BuildNodeBody)
//   logout  "/user/logout?_format=json&token=<logout token>"  application/json  {}
//
// The upload and the logout carry "X-CSRF-Token" (the login's "csrf_token") and
// "Authorization: Basic " + Base64 of user ":" password; the login carries neither. The
// login's reply must be a JSON object with the string members "csrf_token" and
// "logout_token", each of visible ASCII only (0x21-0x7E) and at most kReportTokenLimit long;
// the logout token goes into the path percent-encoded outside the unreserved characters.
//
// Without a user name and a password nothing is sent and Upload fails. Neither the account
// nor the tokens are ever logged or written out.
//
// One thread (the report job's). Plain class; the client is owned.
#pragma once

#include <string>
#include <string_view>

#include "net/HttpClient.h"

namespace torvix {

inline constexpr size_t kReportTokenLimit = 512;

class CrashReportUploader {
 public:
  CrashReportUploader(std::string host, std::string port, std::string user, std::string password,
                      HttpTimings timings = {}, IHttpConnector* connector = nullptr);

  // The proxy of every following request (see HttpClient::SetProxy).
  void SetProxy(std::string url, std::string port, std::string user, std::string password);

  // Login, the node with `data` (the archive in Base64) titled `title`, logout. True when the
  // node was taken; the logout's result does not count. `data` is released as soon as the
  // request body holds it.
  bool Upload(std::string data, const std::string& title);
  bool Login();
  void Logout();

  std::string BuildLoginBody() const;
  // The node, with room behind it for the request's head (net/HttpClient.h builds the
  // request in place).
  std::string BuildNodeBody(std::string_view data, std::string_view title) const;
  std::string BuildLogoutBody() const;

 private:
  void SetAuthorization();

  std::string user_;
  std::string password_;
  std::string csrfToken_;
  std::string logoutToken_;
  std::string host_;
  HttpClient client_;
};

// "logout_token" and "csrf_token" as the service may send them: visible ASCII, bounded.
bool IsUsableToken(std::string_view token);
// Percent-encoding of everything outside A-Z, a-z, 0-9, "-", ".", "_" and "~".
std::string PercentEncode(std::string_view text);

}  // namespace torvix
