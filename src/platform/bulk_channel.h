#pragma once
// Large bodies between the page and the core go over a loopback WebSocket instead of the page
// scheme. WebKit reads a scheme answer 8 KiB at a time and sends every piece to the web process
// as a message of its own, and copies a request body several times on its way; a WebSocket
// carries the same bytes in a few pieces of 1 MiB.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mirelo::platform {

// Bodies from this size on go through the channel.
inline constexpr size_t kBulkFrom = 1024 * 1024;

// The bytes of one offer go out in pieces of this size.
inline constexpr size_t kBulkPiece = 1024 * 1024;

// An offer not taken within this time is dropped.
inline constexpr int64_t kBulkLifetimeUs = 60 * int64_t{1000000};

struct BulkTicket {
  std::string url;    // ws://127.0.0.1:<port>/bulk/<token>
  std::string token;  // unguessable, good for one take
};

// A server on 127.0.0.1 only, started on first use on a thread of its own, which ends with the
// channel. It answers a WebSocket handshake only from the page's origin and only for a token it
// handed out and that was not used yet, one connection per token; it serves nothing else.
class BulkChannel {
 public:
  // The program's one channel.
  static BulkChannel& get();

  BulkChannel();
  ~BulkChannel();
  BulkChannel(const BulkChannel&) = delete;
  BulkChannel& operator=(const BulkChannel&) = delete;

  // Keeps `bytes` under a fresh token and empties it; nullopt (bytes untouched) when the server
  // could not start.
  std::optional<BulkTicket> offer(std::string& bytes);

  // Takes an offer by token (for the page's fallback when its socket cannot connect); nullopt
  // when the token is unknown, taken or expired.
  std::optional<std::string> take(const std::string& token);

  // A fresh token under which the page may send a body of `size` bytes; nullopt when the
  // server could not start or the size is out of reach.
  std::optional<BulkTicket> expect(size_t size);

  // The body sent under a token once every byte of it arrived, and the token spent; nullopt when
  // the token is unknown, expired or its body incomplete.
  std::optional<std::string> receive(const std::string& token);

  uint16_t port() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m;
};

}  // namespace mirelo::platform
