// Proxy choice end to end, inside a network namespace of this test process alone: only its
// own loopback exists there, so a request that missed the proxy could reach nothing.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <cstring>

#include "net/http_request.h"
#include "standin.h"

using namespace mirelo;
using nettest::FakeGsettings;
using nettest::StandIn;

namespace {

std::string enter_own_network() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare -n is not permitted here: ") + std::strerror(errno);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (fd >= 0) close(fd);
  return up ? "" : "could not bring up the namespace's loopback";
}

std::string body_of(const std::string& url) {
  auto r = net::http_request(dump_compact(json{{"url", url}}), "");
  if (!r) return "refused: " + r.error();
  const std::string& b = *r;
  size_t n = (size_t(uint8_t(b[0])) << 24) | (size_t(uint8_t(b[1])) << 16) | (size_t(uint8_t(b[2])) << 8) | size_t(uint8_t(b[3]));
  json d = json::parse(b.substr(4, n));
  if (d["status"] != 200) return "status " + dump_compact(d["status"]) + " " + dump_compact(d["error"]);
  return b.substr(4 + n);
}

struct EnvVar {
  std::string name;
  std::optional<std::string> old;
  EnvVar(const char* n, const std::string& v) : name(n) {
    if (const char* o = std::getenv(n)) old = o;
    setenv(n, v.c_str(), 1);
  }
  ~EnvVar() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
};

std::vector<std::pair<std::string, std::string>> manual(const std::string& socks, const std::string& https,
                                                        const std::string& http, int port) {
  std::string p = std::to_string(port);
  auto e = [&](const char* s, const std::string& host) {
    std::string k = std::string("org.gnome.system.proxy.") + s;
    return std::vector<std::pair<std::string, std::string>>{{k + " host", "'" + host + "'\\n"}, {k + " port", p + "\\n"}};
  };
  std::vector<std::pair<std::string, std::string>> all{{"org.gnome.system.proxy mode", "'manual'\\n"}};
  for (auto& v : {e("socks", socks), e("https", https), e("http", http)}) all.insert(all.end(), v.begin(), v.end());
  return all;
}

}  // namespace

TEST(ProxyInNamespace, RequestsGoWhereTheRulesSay) {
  std::string why = enter_own_network();
  if (!why.empty()) GTEST_SKIP() << why;
  StandIn s;
  ASSERT_TRUE(s.ok());
  std::string proxy = "http://127.0.0.1:" + std::to_string(s.proxy);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");

  {
    // No desktop proxy: the environment's applies to other hosts, never to local ones.
    FakeGsettings gs(std::vector<std::pair<std::string, std::string>>{{"org.gnome.system.proxy mode", "'none'\\n"}});
    EnvVar a("http_proxy", proxy), b("ALL_PROXY", proxy);
    EXPECT_EQ(body_of("http://mirelo.test/a?b=1"), "via-proxy GET http://mirelo.test/a?b=1 HTTP/1.1");
    EXPECT_EQ(body_of("http://10.evil.test/x"), "via-proxy GET http://10.evil.test/x HTTP/1.1");
    std::string local = body_of(s.base() + "/echo");
    EXPECT_NE(local.find("\"method\":\"GET\""), std::string::npos) << local;
    std::string named = body_of("http://localhost:" + std::to_string(s.http) + "/echo");
    EXPECT_NE(named.find("\"method\":\"GET\""), std::string::npos) << named;
  }
  {
    // A desktop HTTP proxy wins over the environment's.
    FakeGsettings gs(manual("", "", "127.0.0.1", s.proxy));
    EnvVar a("http_proxy", "http://127.0.0.1:1");
    EXPECT_EQ(body_of("http://mirelo.test/b"), "via-proxy GET http://mirelo.test/b HTTP/1.1");
    EXPECT_NE(body_of(s.base() + "/echo").find("\"method\""), std::string::npos);
  }
  {
    // The SOCKS entry is spoken to as SOCKS, and the proxy resolves the name.
    FakeGsettings gs(manual("127.0.0.1", "", "", s.proxy));
    EXPECT_EQ(body_of("http://mirelo.test/c"), "via-socks name:mirelo.test:80 GET /c HTTP/1.1");
  }
  json log = s.log();
  int through = 0;
  for (const auto& e : log)
    if (e.contains("proxy")) ++through;
  EXPECT_EQ(through, 4);
}
