// http_request of a large body in the core alone (framing included), against curl to the same
// server in the same run: bench_http <url> [rounds]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/http_request.h"
#include "util/json_util.h"

using namespace mirelo;

static double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string url = argv[1];
  // Must be at least 1, since the medians below index into the samples.
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<double> core, curl;
  size_t got = 0;
  for (int i = 0; i < rounds; ++i) {
    auto t = std::chrono::steady_clock::now();
    auto r = net::http_request(dump_compact(json{{"url", url}}), "");
    core.push_back(ms_since(t));
    // Keeps the framed size of the last round only; a failed request counts as 0.
    got = r ? r->size() : 0;
    t = std::chrono::steady_clock::now();
    // The single quotes keep characters such as & and ? in the URL away from the shell. The
    // measured time includes starting sh and curl, while the core side runs in this process.
    std::string cmd = "curl -s --noproxy '*' -o /dev/null '" + url + "'";
    if (std::system(cmd.c_str()) != 0) return 1;
    curl.push_back(ms_since(t));
  }
  std::sort(core.begin(), core.end());
  std::sort(curl.begin(), curl.end());
  // Index size / 2 is the middle of an odd count: 5 rounds give index 2.
  double a = core[core.size() / 2], b = curl[curl.size() / 2];
  std::printf("core http_request: median %.1f ms (%zu bytes framed); curl %.1f ms; ratio %.2f\n", a, got, b, a / b);
  return 0;
}
