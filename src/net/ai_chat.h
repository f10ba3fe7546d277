#pragma once
// Chat completions against OpenAI-compatible services, streamed (server-sent events or
// newline-delimited JSON) or as one JSON document, and the service's model list.
#include <functional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "util/json_util.h"
#include "util/result.h"

namespace mirelo::net {

inline constexpr uint64_t kModelsTimeoutS = 20;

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
  void feed(std::string_view bytes, const std::function<void(const ChatDelta&)>& emit);

 private:
  void line(std::string_view raw, const std::function<void(const ChatDelta&)>& emit);
  std::string m_buf;
};

struct ChatEnd {
  enum class Kind { Done, Error, Stopped };
  Kind kind = Kind::Done;
  std::string message;  // for Error
};

struct ChatOptions {
  long idle_timeout_s = kIdleTimeoutS;
};

// Runs one chat to its end; `chunk` gets (text, think) for each piece, in order.
ChatEnd stream_chat(const ChatReq& req, const std::string& key,
                    const std::function<void(const std::string&, const std::string&)>& chunk, CancelToken* cancel,
                    const ChatOptions& opts = {});

// {"models": [...]} sorted by bytes, or {"error": text}.
json fetch_models(const std::string& base_url, const std::string& key);

}  // namespace mirelo::net
