#include <gtest/gtest.h>

#include "net/http_request.h"
#include "standin.h"
#include "util/text_util.h"

using namespace mirelo;
using nettest::StandIn;

namespace {

struct Framed {
  std::string desc_text;
  json desc;
  std::string body;
};

Framed unframe(const std::string& buf) {
  Framed f;
  if (buf.size() < 4) return f;
  size_t n = (size_t(uint8_t(buf[0])) << 24) | (size_t(uint8_t(buf[1])) << 16) | (size_t(uint8_t(buf[2])) << 8) |
             size_t(uint8_t(buf[3]));
  f.desc_text = buf.substr(4, n);
  f.desc = json::parse(f.desc_text, nullptr, false);
  f.body = buf.substr(4 + n);
  return f;
}

std::string req(const std::string& method, const std::string& url, json headers = json::object()) {
  return dump_compact(json{{"method", method}, {"url", url}, {"headers", headers}});
}

}  // namespace

TEST(HttpRequest, RefusesOnlyBadJsonAndBadMethods) {
  auto empty = net::http_request("", "");
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().find("parse error"), std::string::npos);
  EXPECT_FALSE(net::http_request("{nope", "").ok());
  for (const char* m : {"GE T", "GET\r\nX-Evil: 1", "", "GET\n", "G(T"}) {
    auto r = net::http_request(req(m, "http://127.0.0.1:1/"), "");
    ASSERT_FALSE(r.ok()) << m;
    EXPECT_EQ(r.error(), "invalid HTTP method");
  }
}

TEST(HttpRequest, ExchangesWithTheEchoServer) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  struct Case {
    std::string what, method, path;
    std::string body;
    json headers;
    long status;
    std::string sent_method;
    bool has_body;
  } cases[] = {
      {"missing method is GET, no body", "", "/echo", "", json::object(), 200, "GET", false},
      {"lower-case method upper-cased", "propfind", "/echo", "", {{"Depth", "1"}}, 200, "PROPFIND", false},
      {"PUT with an empty body sends one", "PUT", "/echo", "", json::object(), 200, "PUT", true},
      {"POST with an empty body sends one", "post", "/echo", "", json::object(), 200, "POST", true},
      {"DELETE without body sends none", "DELETE", "/echo", "", json::object(), 200, "DELETE", false},
      {"bytes pass unchanged", "PUT", "/echo", std::string("a\0\xff\r\nb", 6), json::object(), 200, "PUT", true},
      {"MKCOL extension method", "MKCOL", "/echo/dir", "", json::object(), 200, "MKCOL", false},
      {"404 is an answer", "GET", "/echo?status=404", "", json::object(), 404, "GET", false},
      {"redirect is not followed", "GET", "/redirect", "", json::object(), 301, "", false},
  };
  for (const auto& c : cases) {
    json meta = {{"url", s.base() + c.path}, {"headers", c.headers}};
    if (!c.method.empty()) meta["method"] = c.method;
    auto r = net::http_request(dump_compact(meta), c.body);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    Framed f = unframe(*r);
    EXPECT_EQ(f.desc["status"], c.status) << c.what;
    EXPECT_TRUE(f.desc["error"].is_null()) << c.what;
    if (c.status == 301) {
      EXPECT_EQ(f.desc["headers"]["location"], "/echo");
      EXPECT_EQ(f.body, "moved");
      continue;
    }
    json echo = json::parse(f.body, nullptr, false);
    EXPECT_EQ(echo["method"], c.sent_method) << c.what;
    EXPECT_EQ(echo["hasBody"], c.has_body) << c.what;
    if (c.has_body) {
      auto decoded = echo["body"].get<std::string>();
      EXPECT_EQ(decoded.size(), (c.body.size() + 2) / 3 * 4) << c.what;  // base64 of the body
    }
    EXPECT_EQ(echo["headers"]["user-agent"], "Mirelo/2.3.0");
    EXPECT_FALSE(echo["headers"].contains("expect")) << c.what;
    if (!c.has_body) {
      EXPECT_FALSE(echo["headers"].contains("content-type")) << c.what;
    }
  }
}

TEST(HttpRequest, HeadersSentAndReceived) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  json headers = {{"Authorization", "Basic dTpw"}, {"X-Number", 5}, {"X-Empty", ""}, {"Content-Type", "text/xml"}};
  auto r = net::http_request(req("PUT", s.base() + "/echo?weird=1", headers), "<x/>");
  ASSERT_TRUE(r.ok());
  Framed f = unframe(*r);
  // Keys in sorted order, no spaces.
  EXPECT_EQ(f.desc_text.rfind("{\"error\":null,\"headers\":{", 0), 0u) << f.desc_text;
  EXPECT_NE(f.desc_text.find("},\"status\":200}"), std::string::npos);
  EXPECT_EQ(f.desc["headers"]["x-weird"], "");  // not printable ASCII
  EXPECT_EQ(f.desc["headers"]["x-dup"], "two");  // the last one wins
  EXPECT_EQ(f.desc["headers"]["content-type"], "application/json");
  json echo = json::parse(f.body);
  EXPECT_EQ(echo["headers"]["authorization"], "Basic dTpw");
  EXPECT_EQ(echo["headers"]["x-empty"], "");
  EXPECT_EQ(echo["headers"]["content-type"], "text/xml");
  EXPECT_FALSE(echo["headers"].contains("x-number"));
}

TEST(HttpRequest, LineBreaksInHeadersNeverReachTheWire) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  json bad[] = {
      {{"X-A", "1\r\nX-Injected: yes"}},
      {{"X-A", "1\nGET /other HTTP/1.1"}},
      {{"X-A", std::string("a\0b", 3)}},
      {{"X-A\r\nX-Injected", "1"}},
      {{"Bad Name", "1"}},
      {{"", "1"}},
  };
  for (const auto& h : bad) {
    auto r = net::http_request(req("GET", s.base() + "/echo", h), "");
    ASSERT_TRUE(r.ok());
    Framed f = unframe(*r);
    EXPECT_EQ(f.desc["status"], 0) << h.dump();
    EXPECT_TRUE(f.desc["error"].is_string()) << h.dump();
    EXPECT_TRUE(f.desc["headers"].empty());
    EXPECT_TRUE(f.body.empty());
  }
  EXPECT_TRUE(s.log().empty()) << s.log().dump();
}

TEST(HttpRequest, FailuresAreStatusZero) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  auto refused = net::http_request(req("GET", "http://127.0.0.1:1/x"), "");
  ASSERT_TRUE(refused.ok());
  Framed f = unframe(*refused);
  EXPECT_EQ(f.desc_text,
            "{\"error\":\"连接被拒绝：接口服务没有启动（本地模型请先运行 Ollama / LM Studio）\",\"headers\":{},\"status\":0}");
  EXPECT_TRUE(f.body.empty());

  // An answer larger than the cap: headers kept, status 0, no body.
  auto big = net::http_request(req("GET", s.base() + "/big?mb=3"), "", size_t{2} << 20);
  ASSERT_TRUE(big.ok());
  Framed b = unframe(*big);
  EXPECT_EQ(b.desc["status"], 0);
  EXPECT_EQ(b.desc["error"], "响应太大");
  EXPECT_TRUE(b.body.empty());
  EXPECT_LT(big->size(), 4096u);

  auto whole = net::http_request(req("GET", s.base() + "/big?mb=3"), "");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(unframe(*whole).body.size(), size_t{3} << 20);

  auto scheme = net::http_request(req("GET", "file:///etc/passwd"), "");
  ASSERT_TRUE(scheme.ok());
  EXPECT_EQ(unframe(*scheme).desc["status"], 0);
  EXPECT_TRUE(unframe(*scheme).body.empty());
}
