// build_http_client to a remote address with the desktop's proxy mode none and manual, against
// reading the same seven keys straight through GSettings in the same run (goal: within 2x).
// The keys live in a memory backend of this process, never the user's: bench_proxy [rounds]
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/http_client.h"

using namespace mirelo;

static double us_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
}

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The seven reads alone: mode, then host and port of socks, https and http.
static size_t read_keys() {
  size_t n = 0;
  GSettings* p = g_settings_new("org.gnome.system.proxy");
  gchar* mode = g_settings_get_string(p, "mode");
  n += std::string(mode).size();
  g_free(mode);
  g_object_unref(p);
  for (const char* s : {"org.gnome.system.proxy.socks", "org.gnome.system.proxy.https", "org.gnome.system.proxy.http"}) {
    GSettings* e = g_settings_new(s);
    gchar* host = g_settings_get_string(e, "host");
    n += std::string(host).size() + static_cast<size_t>(g_settings_get_int(e, "port"));
    g_free(host);
    g_object_unref(e);
  }
  return n;
}

int main(int argc, char** argv) {
  setenv("GSETTINGS_BACKEND", "memory", 1);
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  GSettings* http = g_settings_new("org.gnome.system.proxy.http");
  for (const char* mode : {"none", "manual"}) {
    g_settings_set_string(proxy, "mode", mode);
    g_settings_set_string(http, "host", "203.0.113.9");
    g_settings_set_int(http, "port", 8080);
    std::vector<double> build, raw;
    size_t sink = 0;
    for (int i = 0; i < rounds; ++i) {
      auto t = std::chrono::steady_clock::now();
      auto cfg = net::build_http_client("https://api.example.com/v1", 20);
      build.push_back(us_since(t));
      sink += cfg.proxy.url.size();
      t = std::chrono::steady_clock::now();
      sink += read_keys();
      raw.push_back(us_since(t));
    }
    double a = median(build), b = median(raw);
    std::printf("mode %-6s build_http_client %.1f us; the seven GSettings reads %.1f us; ratio %.2f (%zu)\n", mode, a, b,
                a / b, sink % 10);
  }
  g_object_unref(http);
  g_object_unref(proxy);
  return 0;
}
