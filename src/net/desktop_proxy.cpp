// The GNOME desktop's proxy settings, read with the gsettings tool for each client.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "net/http_client.h"
#include "util/text_util.h"

extern char** environ;

namespace mirelo::net {

namespace {

// Runs the tool with its arguments and returns its standard output; the exit status and error
// output do not matter.
Result<std::string> run_gsettings(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return err("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all{"gsettings"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "gsettings", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return err("gsettings could not be run");
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      if (out.size() > (1u << 20)) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!utf8_valid(out)) return err("gsettings printed bytes that are not UTF-8");
  return out;
}

}  // namespace

std::string unquote_gsettings_text(std::string_view out) {
  std::string_view t = trim_ascii_space(out);
  std::string_view rest = t;
  if (!rest.empty() && rest.front() == '\'') rest.remove_prefix(1);
  if (!rest.empty() && rest.back() == '\'') {
    rest.remove_suffix(1);
    return std::string(rest);
  }
  return std::string(t);
}

uint16_t parse_gsettings_port(std::string_view out) {
  std::string_view t = trim_ascii_space(out);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return 80;
  unsigned value = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || p != t.data() + t.size() || value > 65535) return 80;
  return static_cast<uint16_t>(value);
}

Result<GnomeProxyEntry> read_gnome_proxy(const std::string& service) {
  std::string schema = "org.gnome.system.proxy." + service;
  auto host = run_gsettings({"get", schema, "host"});
  if (!host) return err(host.error());
  auto port = run_gsettings({"get", schema, "port"});
  if (!port) return err(port.error());
  GnomeProxyEntry e;
  e.host = unquote_gsettings_text(*host);
  e.port = parse_gsettings_port(*port);
  return e;
}

std::optional<std::string> desktop_proxy() {
  auto mode = run_gsettings({"get", "org.gnome.system.proxy", "mode"});
  if (!mode || trim_ascii_space(*mode) != "'manual'") return std::nullopt;
  const char* services[] = {"socks", "https", "http"};
  std::vector<GnomeProxyEntry> entries;
  for (const char* s : services) {
    auto e = read_gnome_proxy(s);
    if (!e) return std::nullopt;
    entries.push_back(*e);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].host.empty()) continue;
    // The SOCKS entry is a SOCKS proxy; names are resolved by the proxy, as the desktop does.
    std::string scheme = i == 0 ? "socks5h://" : "http://";
    std::string host = entries[i].host;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    std::string url = scheme + host + ":" + std::to_string(entries[i].port);
    // An address the client cannot use leaves the environment's proxy in charge.
    for (char c : host)
      if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '@' || c == '?' || c == '#') return std::nullopt;
    return url;
  }
  return std::nullopt;
}

}  // namespace mirelo::net
