#pragma once
// Chat completions against OpenAI-compatible services, streamed (server-sent events or
// newline-delimited JSON) or as one JSON document, and the service's model list.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <string_view>

#include "net/http_client.h"
#include "util/json_util.h"
#include "util/result.h"

namespace mirelo::net {

inline constexpr uint64_t kModelsTimeoutS = 20;
// A stream line longer than this ends the answer: a peer that never sends a line feed would
// otherwise make the unfinished line grow without end.
inline constexpr size_t kMaxChatLine = size_t{8} << 20;
// Answer and reasoning texts of one chat together; the page keeps all of it.
inline constexpr size_t kMaxChatAnswer = size_t{32} << 20;

struct ChatReq {
  std::string id;
  std::string base_url;
  std::string model;
  json messages;
  double temperature = 0.7;
};

// Reads `req` as an object or as an array of the five members in order.
Result<ChatReq> read_chat_req(const json& v);

// The base address without surrounding white space and trailing "/", then the path.
std::string join_api_url(std::string_view base, std::string_view path);

struct ChatDelta {
  std::string text;
  std::string think;
};
// The answer and reasoning texts of one streamed item or reply.
ChatDelta chat_delta(const json& item);

// Splits a streamed body into lines and hands on each item that carries text. Holds only the
// unfinished line.
class ChatStreamParser {
 public:
  explicit ChatStreamParser(size_t max_line = kMaxChatLine) : m_max_line(max_line) {}
  // False once a line has grown past the bound; nothing more is read then.
  bool feed(std::string_view bytes, const std::function<void(const ChatDelta&)>& emit);

 private:
  void line(std::string_view raw, const std::function<void(const ChatDelta&)>& emit);
  std::string m_buf;
  size_t m_max_line;
  bool m_overflow = false;
};

struct ChatEnd {
  enum class Kind { Done, Error, Stopped };
  Kind kind = Kind::Done;
  std::string message;  // for Error
};

struct ChatOptions {
  long idle_timeout_s = kIdleTimeoutS;
  size_t max_line = kMaxChatLine;
  size_t max_answer = kMaxChatAnswer;
  // The page is handed the text in batches: at most one piece per interval, each at most
  // max_batch bytes of either text, however fast the service sends.
  std::chrono::milliseconds batch_interval{40};
  size_t max_batch = size_t{1} << 20;
};

// Coalesces streamed texts and hands them on from a thread of its own: the first piece at once,
// then at most one call per interval. While four batches wait, `add` waits too, so a flooding
// service is read no faster than the page is handed its text.
class ChatBatcher {
 public:
  using Chunk = std::function<void(const std::string&, const std::string&)>;
  ChatBatcher(Chunk chunk, const ChatOptions& opts, CancelToken* cancel);
  ~ChatBatcher();
  // False once the chat is stopped.
  bool add(std::string_view text, std::string_view think);
  // Hands on what is left (unless stopped) and ends the thread.
  void finish();

 private:
  void run();
  bool stopped() const { return m_cancel && m_cancel->cancelled(); }
  Chunk m_chunk;
  std::chrono::milliseconds m_interval;
  size_t m_max_batch;
  CancelToken* m_cancel;
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::string m_text, m_think;
  bool m_done = false, m_exited = false;
  std::thread m_thread;
};

// Runs one chat to its end; `chunk` gets (text, think) for each piece, in order.
ChatEnd stream_chat(const ChatReq& req, const std::string& key,
                    const std::function<void(const std::string&, const std::string&)>& chunk, CancelToken* cancel,
                    const ChatOptions& opts = {});

// {"models": [...]} sorted by bytes, or {"error": text}.
json fetch_models(const std::string& base_url, const std::string& key);

}  // namespace mirelo::net
