/*
 * Sends one report in a short session of three posts driven by Upload. Login stores the two tokens
 * that the later steps need: SetAuthorization puts the CSRF token into a header, and Logout puts
 * the logout token into its path. The Build methods write JSON through RapidJSON into a plain
 * string, which then moves into the client. Login must therefore succeed before the node is
 * posted.
 */
#include "maintenance/CrashReportUploader.h"

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <utility>

#include "core/Text.h"

namespace torvix {
namespace {

// RapidJSON's output straight into a string whose capacity the caller chose.
class StringOutput {
 public:
  using Ch = char;
  explicit StringOutput(std::string& text) : text_(text) {}
  void Put(char c) { text_.push_back(c); }
  void Flush() {}

 private:
  std::string& text_;
};

using JsonWriter = rapidjson::Writer<StringOutput>;

void WriteString(JsonWriter& writer, std::string_view text) {
  // The length is passed explicitly because a string_view need not end in a NUL.
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Room for the request line and the header lines in front of a large body.
constexpr size_t kRequestHeadRoom = 16384;

bool ReadToken(const rapidjson::Document& reply, const char* name, std::string& token) {
  const auto member = reply.FindMember(name);
  // FindMember needs an object, which Login checks first; `token` stays untouched on failure.
  if (member == reply.MemberEnd() || !member->value.IsString()) return false;
  const std::string_view value(member->value.GetString(), member->value.GetStringLength());
  if (!IsUsableToken(value)) return false;
  token.assign(value);
  return true;
}

}  // namespace

bool IsUsableToken(std::string_view token) {
  if (token.size() > kReportTokenLimit) return false;
  for (char c : token) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second. CR and LF are refused too, which would otherwise break the
    // header line the CSRF token goes into.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      // The cast keeps the table index positive: byte 0xC3 gives kHex[12] and kHex[3], so "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

// Members initialise in declaration order, so host_ takes its copy before client_ moves `host`
// away.
CrashReportUploader::CrashReportUploader(std::string host, std::string port, std::string user, std::string password,
                                         HttpTimings timings, IHttpConnector* connector)
    : user_(std::move(user)),
      password_(std::move(password)),
      host_(host),
      client_(std::move(host), std::move(port), timings, connector) {}

void CrashReportUploader::SetProxy(std::string url, std::string port, std::string user, std::string password) {
  client_.SetProxy(std::move(url), std::move(port), std::move(user), std::move(password));
}

std::string CrashReportUploader::BuildLoginBody() const {
  std::string body;
  StringOutput out(body);
  JsonWriter writer(out);
  writer.StartObject();
  writer.Key("name");
  WriteString(writer, user_);
  writer.Key("pass");
  WriteString(writer, password_);
  writer.EndObject();
  return body;
}

std::string CrashReportUploader::BuildNodeBody(std::string_view data, std::string_view title) const {
  // A JSON escape turns one byte into at most six characters, hence the factor 6 below. Data of
  // 1,000,000, a title of 20 and a host of 30 reserve 1,000,000 + 300 + 256 + 16,384 = 1,016,940,
  // so the large body is not reallocated while it is written.
  std::string body;
  // Base64 needs no escapes: the body is the data and a little JSON around it.
  body.reserve(data.size() + 6 * (title.size() + host_.size()) + 256 + kRequestHeadRoom);
  StringOutput out(body);
  JsonWriter writer(out);
  writer.StartObject();
  writer.Key("_links");
  writer.StartObject();
  writer.Key("type");
  writer.StartObject();
  writer.Key("href");
  WriteString(writer, "https://" + host_ + "/rest/type/node/crashdump");
  writer.EndObject();
  writer.EndObject();
  writer.Key("title");
  writer.StartArray();
  writer.StartObject();
  writer.Key("value");
  WriteString(writer, title);
  writer.EndObject();
  writer.EndArray();
  writer.Key("field_crashdump");
  writer.StartArray();
  writer.StartObject();
  writer.Key("value");
  WriteString(writer, data);
  writer.EndObject();
  writer.EndArray();
  writer.EndObject();
  return body;
}

std::string CrashReportUploader::BuildLogoutBody() const {
  std::string body;
  StringOutput out(body);
  JsonWriter writer(out);
  writer.StartObject();
  writer.EndObject();
  return body;
}

void CrashReportUploader::SetAuthorization() {
  client_.SetHeader("X-CSRF-Token", csrfToken_);
  client_.SetHeader("Authorization", "Basic " + Base64Encode(user_ + ":" + password_));
}

bool CrashReportUploader::Login() {
  // Old tokens go first, so a failed login leaves none from an earlier session.
  csrfToken_.clear();
  logoutToken_.clear();
  client_.SetBody(BuildLoginBody(), "application/hal+json");
  std::string reply;
  if (!client_.Post("/user/login?_format=hal_json", reply)) return false;
  rapidjson::Document document;
  document.Parse(reply.data(), reply.size());
  if (document.HasParseError() || !document.IsObject()) return false;
  // Both tokens are read into locals, so the members are set together or stay empty.
  std::string csrf;
  std::string logout;
  if (!ReadToken(document, "csrf_token", csrf) || !ReadToken(document, "logout_token", logout)) return false;
  csrfToken_ = std::move(csrf);
  logoutToken_ = std::move(logout);
  return true;
}

bool CrashReportUploader::Upload(std::string data, const std::string& title) {
  if (user_.empty() || password_.empty()) return false;  // no account: nothing is sent
  if (!Login()) return false;
  std::string body = BuildNodeBody(data, title);
  // clear() could keep the capacity; the swap hands the buffer to a temporary that frees it at
  // once. The body already holds its own copy.
  std::string().swap(data);  // released now, not when this call ends
  SetAuthorization();
  client_.SetBody(std::move(body), "application/hal+json");
  std::string reply;
  if (!client_.Post("/node?_format=hal_json", reply)) return false;
  Logout();
  return true;
}

void CrashReportUploader::Logout() {
  SetAuthorization();
  client_.SetBody(BuildLogoutBody(), "application/json");
  std::string reply;
  // Encoding keeps the token one query value: a "&" in it would start a new parameter and is sent
  // as "%26".
  client_.Post("/user/logout?_format=json&token=" + PercentEncode(logoutToken_), reply);
}

}  // namespace torvix
