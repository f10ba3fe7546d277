/*
 * Runs a chat against a completions service and lists the models a service offers. `perform` calls
 * back on the calling thread: the head picks a mode from the status and content type, and a
 * streamed body goes through the parser to the batcher, whose own thread calls `chunk`. An error
 * body or a whole JSON reply is held and read once the transfer is over. The batcher is finished
 * before an outcome is returned, so no `chunk` call comes after `stream_chat` returns. The cancel
 * token is shared by the transfer, the batcher and the checks that follow.
 */
#include "net/ai_chat.h"

#include <algorithm>

#include "util/text_util.h"

namespace mirelo::net {

namespace {

// The result points into `j` and is good only while `j` lives. A path that is absent, or that the
// library throws on, gives null.
const json* at_pointer(const json& j, const char* ptr) {
  try {
    json::json_pointer p(ptr);
    if (j.contains(p)) return &j.at(p);
  } catch (const json::exception&) {
  }
  return nullptr;
}

// Steps by the length each UTF-8 lead byte announces: for "é中" and n = 1, 0xc3 moves i by 2 and
// the first two bytes are returned.
std::string first_chars(const std::string& s, size_t n) {
  size_t count = 0, i = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    ++count;
  }
  // A last character that is cut short can carry i past the end, hence the min.
  return s.substr(0, std::min(i, s.size()));
}

std::string status_hint(long status) {
  switch (status) {
    case 401: return "（API Key 不正确或已失效）";
    case 404: return "（接口地址或模型名称不对）";
    case 429: return "（请求太频繁或余额不足）";
    default: return "";
  }
}

// Tries the error shapes in order: {"error":{"message":"x"}} and {"error":"x"} both give x, then
// {"message":"x"}. A value that is not a string is given as compact JSON, so {"error":{"code":5}}
// gives {"code":5}; a body in none of these shapes comes back whole.
std::string error_detail(const std::string& body) {
  auto parsed = parse_json(body);
  if (parsed) {
    const json& j = parsed->value;
    const json* v = at_pointer(j, "/error/message");
    if (!v && j.is_object() && j.contains("error")) v = &j["error"];
    if (!v && j.is_object() && j.contains("message")) v = &j["message"];
    if (v) return v->is_string() ? v->get<std::string>() : dump_compact(*v);
  }
  return body;
}

// 64 MiB, for a reply that is held in memory before it is parsed; the model list has the same
// bound.
constexpr size_t kMaxWholeReply = size_t{64} << 20;
constexpr size_t kMaxErrorBody = size_t{1} << 20;

}  // namespace

// An array is first turned into an object by position, so one set of checks serves both forms.
// ["a","u","m",[]] passes and keeps the default temperature 0.7. `messages` is taken as it is,
// whatever its type.
Result<ChatReq> read_chat_req(const json& v) {
  static const char* names[] = {"id", "baseUrl", "model", "messages", "temperature"};
  json obj;
  if (v.is_array()) {
    // Also keeps names[i] inside its table. A shorter array goes on and fails below at the first
    // required member it lacks.
    if (v.size() > 5) return err("invalid length " + std::to_string(v.size()) + ", expected struct ChatReq with 5 elements");
    obj = json::object();
    for (size_t i = 0; i < v.size(); ++i) obj[names[i]] = v[i];
  } else if (v.is_object()) {
    obj = v;
  } else {
    return err(std::string("invalid type: ") + json_kind(v) + ", expected struct ChatReq");
  }
  ChatReq r;
  auto text = [&](const char* name, std::string& out) -> Result<void> {
    // Asked first because operator[] on a non-const object would insert a null for a missing name.
    if (!obj.contains(name)) return err(std::string("missing field `") + name + "`");
    const json& x = obj[name];
    if (!x.is_string()) return err(std::string("invalid type: ") + json_kind(x) + ", expected a string");
    out = x.get<std::string>();
    return {};
  };
  if (auto e = text("id", r.id); !e) return err(e.error());
  if (auto e = text("baseUrl", r.base_url); !e) return err(e.error());
  if (auto e = text("model", r.model); !e) return err(e.error());
  if (!obj.contains("messages")) return err("missing field `messages`");
  r.messages = obj["messages"];
  // An explicit null counts as absent and leaves the default.
  if (obj.contains("temperature") && !obj["temperature"].is_null()) {
    const json& t = obj["temperature"];
    if (!t.is_number()) return err(std::string("invalid type: ") + json_kind(t) + ", expected f64");
    r.temperature = t.get<double>();
  }
  return r;
}

std::string join_api_url(std::string_view base, std::string_view path) {
  std::string_view b = trim_ascii_space(base);
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  return std::string(b) + std::string(path);
}

// Looks for a streamed delta, then a whole message inside `choices`, then a bare top-level
// `message`. The first one found decides: if it is not an object, both texts stay empty. Members
// that are not strings are passed over.
ChatDelta chat_delta(const json& item) {
  const json* d = at_pointer(item, "/choices/0/delta");
  if (!d) d = at_pointer(item, "/choices/0/message");
  if (!d && item.is_object() && item.contains("message")) d = &item["message"];
  ChatDelta out;
  if (!d || !d->is_object()) return out;
  auto c = d->find("content");
  if (c != d->end() && c->is_string()) out.text = c->get<std::string>();
  auto r = d->find("reasoning_content");
  // The two names are alternatives: `reasoning` is read only where `reasoning_content` is absent.
  if (r != d->end()) {
    if (r->is_string()) out.think = r->get<std::string>();
  } else {
    auto r2 = d->find("reasoning");
    if (r2 != d->end() && r2->is_string()) out.think = r2->get<std::string>();
  }
  return out;
}

// Pieces may break anywhere: after "da", the piece "ta: {}\nda" completes "data: {}" from m_buf,
// hands it to `line` and leaves "da" for the next call. An overflow is final, and later calls
// return false at once.
bool ChatStreamParser::feed(std::string_view bytes, const std::function<void(const ChatDelta&)>& emit) {
  if (m_overflow) return false;
  // Only the part after the last line feed is kept; whole lines are read in place.
  size_t start = 0;
  for (;;) {
    size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) break;
    // Tested before appending, so m_buf never grows past the bound; a line of exactly m_max_line
    // bytes still passes.
    if (m_buf.size() + (nl - start) > m_max_line) {
      m_overflow = true;
      m_buf = std::string();
      return false;
    }
    if (m_buf.empty()) {
      line(bytes.substr(start, nl - start), emit);
    } else {
      m_buf.append(bytes.substr(start, nl - start));
      std::string whole = std::move(m_buf);
      m_buf.clear();
      line(whole, emit);
    }
    start = nl + 1;
  }
  // The unfinished tail counts too, without waiting for its line feed.
  if (m_buf.size() + (bytes.size() - start) > m_max_line) {
    m_overflow = true;
    m_buf = std::string();
    return false;
  }
  m_buf.append(bytes.substr(start));
  return true;
}

namespace {

// At most `max` bytes off the front of UTF-8 text, never cutting a character.
std::string take_front(std::string& s, size_t max) {
  // For "中中" and max = 4, byte 4 lies inside the second character, so n steps back to 3 and one
  // whole character is taken.
  size_t n = std::min(s.size(), max);
  while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
  // Where stepping back reached 0, the cut is made by bytes, so that text is still taken and the
  // caller's loop moves on.
  if (n == 0) n = std::min(s.size(), max);
  std::string out = s.substr(0, n);
  s.erase(0, n);
  return out;
}

// A cancel does not signal m_cv, so the waits wake this often to look at the token.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

}  // namespace

// The thread starts in the initializer list, which works because m_thread is declared last and the
// members `run` uses are already built. A batch holds at least 4 bytes, the longest UTF-8
// character, so one always fits.
ChatBatcher::ChatBatcher(Chunk chunk, const ChatOptions& opts, CancelToken* cancel)
    : m_chunk(std::move(chunk)),
      m_interval(opts.batch_interval),
      m_max_batch(std::max<size_t>(opts.max_batch, 4)),
      m_cancel(cancel),
      m_thread([this] { run(); }) {}

ChatBatcher::~ChatBatcher() { finish(); }

// The room is checked before the append, so a single piece of any size is accepted once less than
// four batches wait; a whole reply comes in this way. With batches of 1 MiB the caller is held
// from 4 MiB on. m_exited ends the wait when the thread has left.
bool ChatBatcher::add(std::string_view text, std::string_view think) {
  std::unique_lock<std::mutex> lk(m_mu);
  while (!stopped() && !m_exited && m_text.size() + m_think.size() >= 4 * m_max_batch) m_cv.wait_for(lk, kStopPoll);
  if (stopped()) return false;
  m_text.append(text);
  m_think.append(think);
  m_cv.notify_all();
  return true;
}

// May be called again, as the destructor does: the second call finds nothing to join.
void ChatBatcher::finish() {
  {
    std::lock_guard<std::mutex> lk(m_mu);
    m_done = true;
    m_cv.notify_all();
  }
  // Joined without the lock, since `run` needs m_mu to hand on the rest and leave.
  if (m_thread.joinable()) m_thread.join();
}

// With nothing pending, only m_done or a stop ends the first wait, so `finish` lets the buffers
// drain first. The interval holds while draining: 3 MiB in batches of 1 MiB is three calls with
// two pauses.
void ChatBatcher::run() {
  std::unique_lock<std::mutex> lk(m_mu);
  auto last = std::chrono::steady_clock::time_point::min();
  for (;;) {
    while (!stopped() && !m_done && m_text.empty() && m_think.empty()) m_cv.wait_for(lk, kStopPoll);
    if (stopped() || (m_text.empty() && m_think.empty())) break;
    if (last != std::chrono::steady_clock::time_point::min()) {
      // Counted from the end of the previous call, so a slow `m_chunk` still gets its pause.
      auto due = last + m_interval;
      while (!stopped() && std::chrono::steady_clock::now() < due)
        m_cv.wait_until(lk, std::min(due, std::chrono::steady_clock::now() + kStopPoll));
      if (stopped()) break;
    }
    std::string text = take_front(m_text, m_max_batch);
    std::string think = take_front(m_think, m_max_batch);
    m_cv.notify_all();  // room for the reader
    // The callback runs unlocked so that `add` can go on collecting meanwhile.
    lk.unlock();
    m_chunk(text, think);
    lk.lock();
    last = std::chrono::steady_clock::now();
  }
  // Frees an `add` that is still waiting for room.
  m_exited = true;
  m_cv.notify_all();
}

// Takes "data:" lines and bare lines that open with "{"; other lines, such as "event:", are
// dropped. "[DONE]" is only skipped: the chat ends when the transfer does. A payload that is not
// JSON is passed over without ending the answer.
void ChatStreamParser::line(std::string_view raw, const std::function<void(const ChatDelta&)>& emit) {
  // Decoded per whole line, so a character split between two network pieces is joined before it is
  // checked.
  std::string text = utf8_lossy(raw);
  std::string_view l = trim_ascii_space(text);
  if (l.empty()) return;
  std::string_view payload;
  if (l.substr(0, 5) == "data:") {
    payload = trim_ascii_space(l.substr(5));
    if (payload.empty()) return;
  } else if (l.front() == '{') {
    payload = l;
  } else {
    return;
  }
  if (payload == "[DONE]") return;
  auto parsed = parse_json(payload);
  if (!parsed) return;
  ChatDelta d = chat_delta(parsed->value);
  if (d.text.empty() && d.think.empty()) return;
  emit(d);
}

// Refuses missing settings before a thread or request exists. After the transfer the order of the
// checks matters, because several causes show up in `out` as the same abort.
ChatEnd stream_chat(const ChatReq& req, const std::string& key,
                    const std::function<void(const std::string&, const std::string&)>& chunk, CancelToken* cancel,
                    const ChatOptions& opts) {
  if (trim_ascii_space(req.base_url).empty()) return {ChatEnd::Kind::Error, "还没有配置 AI 接口地址，请在“偏好设置 → AI 助手”里填写"};
  if (trim_ascii_space(req.model).empty()) return {ChatEnd::Kind::Error, "还没有填写模型名称"};

  Request r;
  r.method = "POST";
  r.url = join_api_url(req.base_url, "/chat/completions");
  r.headers = {{"Accept", "text/event-stream"}, {"Content-Type", "application/json"}};
  if (!key.empty()) r.headers.emplace_back("Authorization", "Bearer " + key);
  json body = json::object();
  body["messages"] = req.messages;
  body["model"] = req.model;
  body["stream"] = true;
  body["temperature"] = req.temperature;
  std::string body_text = dump_compact(body);
  // Only a view: body_text has to live until `perform` returns.
  r.body = std::string_view(body_text);

  // A total time of 0 sets no limit, so a long answer may run on; only silence is bounded, by the
  // idle time.
  ClientConfig cfg = build_http_client(r.url, 0);
  cfg.idle_timeout_s = opts.idle_timeout_s;

  enum class Mode { Unknown, Error, Stream, Whole } mode = Mode::Unknown;
  long status = 0;
  std::string held;  // the error body or the whole reply
  bool held_too_big = false;
  ChatStreamParser parser(opts.max_line);
  ChatBatcher batcher(chunk, opts, cancel);
  size_t answered = 0;
  bool line_too_long = false, answer_too_long = false, halted = false;
  // One network piece can hold many lines, and the parser goes on calling for the rest of them, so
  // `halted` makes the later calls do nothing. The delta that crosses the limit is not handed on.
  auto emit = [&](const ChatDelta& d) {
    if (halted) return;
    answered += d.text.size() + d.think.size();
    if (answered > opts.max_answer) {
      answer_too_long = halted = true;
      return;
    }
    if (!batcher.add(d.text, d.think)) halted = true;
  };

  Sink sink;
  sink.on_head = [&](const ResponseHead& head) {
    status = head.status;
    if (status < 200 || status > 299) {
      mode = Mode::Error;
    } else {
      std::string type = head.text("content-type");
      // A substring match, so "text/event-stream; charset=utf-8" and "application/x-ndjson" both
      // stream.
      mode = type.find("event-stream") != std::string::npos || type.find("ndjson") != std::string::npos ? Mode::Stream
                                                                                                          : Mode::Whole;
    }
    return true;
  };
  sink.on_data = [&](std::string_view piece) {
    if (cancel && cancel->cancelled()) return false;
    if (mode == Mode::Stream) {
      if (!parser.feed(piece, emit)) line_too_long = halted = true;
      return !halted;
    }
    size_t cap = mode == Mode::Error ? kMaxErrorBody : kMaxWholeReply;
    if (held.size() + piece.size() > cap) {
      // Keeps the part that fits, so a long error body can still be quoted.
      held.append(piece.substr(0, cap - held.size()));
      held_too_big = true;
      return mode == Mode::Error ? false : false;
    }
    held.append(piece);
    return true;
  };

  Outcome out = perform(cfg, r, sink, cancel);
  batcher.finish();  // every piece read is handed on before the closing event
  if (cancel && cancel->cancelled()) return {ChatEnd::Kind::Stopped, ""};
  // These limits stop the transfer by returning false from on_data, which `perform` reports as
  // aborted; they are checked before that flag to keep their own message.
  if (line_too_long) return {ChatEnd::Kind::Error, "回答中有一行超过 " + std::to_string(opts.max_line >> 20) + " MiB，已停止接收"};
  if (answer_too_long) return {ChatEnd::Kind::Error, "回答超过 " + std::to_string(opts.max_answer >> 20) + " MiB，已停止接收"};
  if (mode == Mode::Error) {
    // A body that broke off counts as what arrived of it.
    std::string detail = first_chars(error_detail(utf8_lossy(held)), 300);
    return {ChatEnd::Kind::Error, "接口返回 " + std::to_string(status) + status_hint(status) + "：" + detail};
  }
  if (out.error) return {ChatEnd::Kind::Error, describe_net_error(*out.error)};
  // An abort that none of the limits above explains, such as the end of the process, counts as
  // stopped.
  if (out.aborted && !held_too_big) return {ChatEnd::Kind::Stopped, ""};
  if (!out.got_head) return {ChatEnd::Kind::Error, "没有收到响应"};
  if (mode == Mode::Whole) {
    if (held_too_big) return {ChatEnd::Kind::Error, "响应太大"};
    auto parsed = parse_json(held);
    if (!parsed) return {ChatEnd::Kind::Error, "服务器的回答不是合法的 JSON"};
    const json* msg = at_pointer(parsed->value, "/choices/0/message");
    std::string text, think;
    if (msg && msg->is_object()) {
      auto c = msg->find("content");
      if (c != msg->end() && c->is_string()) text = c->get<std::string>();
      auto t = msg->find("reasoning_content");
      if (t != msg->end() && t->is_string()) think = t->get<std::string>();
    }
    if (text.empty() && think.empty()) {
      // An empty reply still gives one call, made directly since the batcher's thread has already
      // ended.
      chunk(text, think);
    } else {
      // A huge reply reaches the page in pieces like a stream.
      ChatBatcher whole(chunk, opts, cancel);
      // The buffers are empty, so one `add` takes it all and the thread cuts it up: 2.5 MiB with
      // batches of 1 MiB goes out as 1, 1 and 0.5.
      whole.add(text, think);
      whole.finish();
      if (cancel && cancel->cancelled()) return {ChatEnd::Kind::Stopped, ""};
    }
  }
  return {ChatEnd::Kind::Done, ""};
}

// Reads {"data":[{"id":"a"}]} as well as {"models":[{"name":"a"}]}. Entries without a usable name
// are left out, and a reply with neither list gives an empty one, not an error.
json fetch_models(const std::string& base_url, const std::string& key) {
  Request r;
  r.url = join_api_url(base_url, "/models");
  if (!key.empty()) r.headers.emplace_back("Authorization", "Bearer " + key);
  ClientConfig cfg = build_http_client(r.url, kModelsTimeoutS);
  std::string body;
  long status = 0;
  bool too_big = false;
  Sink sink;
  sink.on_head = [&](const ResponseHead& head) {
    status = head.status;
    return status >= 200 && status <= 299;  // the body of an error status is not read
  };
  sink.on_data = [&](std::string_view piece) {
    if (body.size() + piece.size() > kMaxWholeReply) {
      too_big = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  Outcome out = perform(cfg, r, sink);
  // Checked first, because refusing the head also ends the transfer as aborted. Status 0 means
  // that no head came and is left to the checks below.
  if (status != 0 && (status < 200 || status > 299)) return {{"error", "接口返回 " + std::to_string(status)}};
  if (too_big) return {{"error", "响应太大"}};
  if (out.error) return {{"error", describe_net_error(*out.error)}};
  if (!out.got_head) return {{"error", "没有收到响应"}};
  auto parsed = parse_json(body);
  if (!parsed) return {{"error", "服务器的回答不是合法的 JSON"}};
  const json& j = parsed->value;
  const json* list = nullptr;
  if (j.is_object() && j.contains("data")) list = &j["data"];
  else if (j.is_object() && j.contains("models")) list = &j["models"];
  std::vector<std::string> names;
  if (list && list->is_array()) {
    for (const auto& e : *list) {
      if (!e.is_object()) continue;
      const json* v = e.contains("id") ? &e["id"] : e.contains("name") ? &e["name"] : nullptr;
      if (v && v->is_string()) names.push_back(v->get<std::string>());
    }
  }
  std::stable_sort(names.begin(), names.end());
  json arr = json::array();
  for (auto& n : names) arr.push_back(std::move(n));
  return {{"models", std::move(arr)}};
}

}  // namespace mirelo::net
