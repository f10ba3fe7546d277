/*
 * Tests the AI chat at three depths: the stream parser on fixed bytes, stream_chat called
 * directly, and the commands sent through the Dispatcher. A local server picks its behaviour from
 * the model name, so "stall", "drip:2" or "flood:2000" stand for ways of answering. A chat command
 * answers as soon as the job is started; the text then arrives as ai-chunk events, followed by one
 * ai-done or ai-error, and the tests wait for that closing event. Afterwards they check the
 * server's log for what was sent, and the job table for what was left behind.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "main/dispatcher.h"
#include "net/ai_chat.h"
#include "standin.h"

using namespace mirelo;
using nettest::Event;
using nettest::RecordingApp;
using nettest::StandIn;

namespace {

// Waits up to 30 seconds and returns a default reply if no answer comes. The callback may run on
// another thread, hence the lock and the flag.
platform::Reply call(Dispatcher& d, const std::string& name, const json& args) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  platform::Reply out;
  platform::Call c;
  c.name = name;
  c.body = dump_compact(args);
  d.dispatch(std::move(c), [&](platform::Reply r) {
    std::lock_guard<std::mutex> lk(mu);
    out = std::move(r);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(mu);
  cv.wait_for(lk, std::chrono::seconds(30), [&] { return done; });
  return out;
}

// The dispatcher is declared last because it is built from the other two members.
struct Fixture {
  AppState st;
  RecordingApp app;
  Dispatcher d{st, app, build_command_table()};
  // Keys in `extra` replace the defaults of the same name or are added to them.
  platform::Reply chat(const std::string& id, const std::string& base, const std::string& model, json extra = json::object()) {
    json req = {{"id", id}, {"baseUrl", base}, {"model", model}, {"messages", json::array({{{"role", "user"}, {"content", "写点什么"}}})}};
    for (auto& [k, v] : extra.items()) req[k] = v;
    return call(d, "ai_chat", {{"req", req}});
  }
  bool has_job(const std::string& id) {
    return st.ai_jobs.with([&](auto& m) { return m.count(id) > 0; });
  }
};

}  // namespace

TEST(ChatStream, SameItemsWhereverTheBytesAreSplit) {
  // Mixes CRLF with LF, "data:" with and without a space, bare JSON lines, a JSON text cut short
  // and fields of no interest. "tail" comes after [DONE] and has no line end, and must not appear.
  const std::string fixture =
      ": comment\r\n"
      "event: message\r\n"
      "id: 7\r\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"你好\"}}]}\r\n\r\n"
      "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"想\"}}]}\r\n"
      "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n"
      "data: {\"choices\": [\n"
      "data:{\"choices\":[{\"delta\":{\"content\":\"\xe4\xb8\x96\",\"reasoning\":\"r\"}}]}\n"
      "{\"message\":{\"content\":\"nd\"}}\n"
      "data: {\"choices\":[{\"message\":{\"content\":\"m\",\"reasoning_content\":5,\"reasoning\":\"x\"}}]}\n"
      "data: [DONE]\r\n"
      "retry: 10\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"tail\"}}]}";
  // Each item is written as text|think. The delta with only a role gives none. In the last item
  // reasoning_content is a number, and "reasoning" is not used in its place, so the think part is
  // empty.
  const std::vector<std::string> want = {"你好|", "|想", "世|r", "nd|", "m|"};
  auto run = [&](const std::vector<size_t>& cuts) {
    net::ChatStreamParser p;
    std::vector<std::string> got;
    size_t prev = 0;
    auto emit = [&](const net::ChatDelta& d) { got.push_back(d.text + "|" + d.think); };
    // Cuts must not decrease, since each piece is measured from the cut before it.
    for (size_t c : cuts) {
      p.feed(std::string_view(fixture).substr(prev, c - prev), emit);
      prev = c;
    }
    p.feed(std::string_view(fixture).substr(prev), emit);
    return got;
  };
  EXPECT_EQ(run({}), want);
  // Both ends are included, so an empty first and an empty last piece are fed too.
  for (size_t i = 0; i <= fixture.size(); ++i) ASSERT_EQ(run({i}), want) << "split at " << i;
  // Two cuts tried on a coarse grid instead of on every pair; j starts at i, which also feeds an
  // empty middle piece.
  for (size_t i = 0; i < fixture.size(); i += 7)
    for (size_t j = i; j <= fixture.size(); j += 5) ASSERT_EQ(run({i, j}), want) << i << "," << j;
  std::vector<size_t> every;
  // One byte at a time, which splits each CRLF and each multi-byte character.
  for (size_t i = 1; i < fixture.size(); ++i) every.push_back(i);
  EXPECT_EQ(run(every), want);
}

TEST(ChatReqReading, ObjectArrayAndRefusals) {
  auto obj = net::read_chat_req({{"id", "a"}, {"baseUrl", "b"}, {"model", "m"}, {"messages", json::array()}});
  ASSERT_TRUE(obj.ok());
  EXPECT_DOUBLE_EQ(obj->temperature, 0.7);
  // The array form takes the same fields by position: id, baseUrl, model, messages, temperature.
  // Left out, the temperature becomes 0.7.
  auto arr = net::read_chat_req(json::array({"a", "b", "m", json::array(), 0.2}));
  ASSERT_TRUE(arr.ok());
  EXPECT_DOUBLE_EQ(arr->temperature, 0.2);
  EXPECT_EQ(net::read_chat_req({{"baseUrl", "b"}, {"model", "m"}, {"messages", 1}}).error(), "missing field `id`");
  EXPECT_EQ(net::read_chat_req({{"id", "a"}, {"baseUrl", "b"}, {"model", "m"}}).error(), "missing field `messages`");
  EXPECT_FALSE(net::read_chat_req({{"id", 1}, {"baseUrl", "b"}, {"model", "m"}, {"messages", 1}}).ok());
  EXPECT_FALSE(net::read_chat_req("text").ok());
  // Blanks around the address and all slashes at its end go before the path is added.
  EXPECT_EQ(net::join_api_url("  http://h/v1/// ", "/models"), "http://h/v1/models");
}

TEST(AiChat, StreamsEachFormToEvents) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  Fixture f;
  // Pieces that arrive together may reach the page as one: what counts is the text, in order.
  struct Case {
    std::string model, text, think;
    size_t min_chunks;
  } cases[] = {
      {"sse", "你好，世界", "想一想", 1},
      {"ndjson", "一二", "", 1},
      {"json", "整段回答", "推理", 1},
      {"malformed", "甲乙", "", 1},
      {"empty", "", "", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "job" + std::to_string(n++);
    // The two slashes at the end must not show up in the URL the server logs. "null" only means
    // that the job was started.
    EXPECT_EQ(f.chat(id, s.base() + "/v1//", c.model).data, "null");
    auto evs = f.app.wait_closed(id);
    ASSERT_FALSE(evs.empty()) << c.model;
    // A stream that ended by itself closes with the id alone; a stopped one adds true.
    EXPECT_EQ(dump_compact(evs.back().payload), "[\"" + id + "\"]") << c.model;
    EXPECT_EQ(evs.back().name, "ai-done") << c.model;
    std::string text, think;
    // Stops one short of the end, because the last event is the closing one checked above.
    for (size_t i = 0; i + 1 < evs.size(); ++i) {
      ASSERT_EQ(evs[i].name, "ai-chunk") << c.model;
      text += evs[i].payload[1].get<std::string>();
      think += evs[i].payload[2].get<std::string>();
    }
    EXPECT_EQ(text, c.text) << c.model;
    EXPECT_EQ(think, c.think) << c.model;
    EXPECT_GE(evs.size() - 1, c.min_chunks) << c.model;
  }
  // What the service was sent.
  json log = s.log();
  // The cases run one after the other, so the first entry belongs to the "sse" model.
  ASSERT_FALSE(log.empty());
  const json& first = log[0];
  EXPECT_EQ(first["url"], "/v1/chat/completions");
  EXPECT_EQ(first["headers"]["accept"], "text/event-stream");
  EXPECT_EQ(first["headers"]["content-type"], "application/json");
  EXPECT_FALSE(first["headers"].contains("authorization"));
  EXPECT_EQ(first["body"].get<std::string>(),
            R"({"messages":[{"content":"写点什么","role":"user"}],"model":"sse","stream":true,"temperature":0.7})");
  // The job leaves the table shortly after its closing event, not before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(f.has_job("job0"));
}

TEST(AiChat, FailuresEndWithOneError) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  Fixture f;
  f.st.settings_store.with([](settings::SettingsStore& st) { st.ai_key = "sk-test"; });
  // Over 400 characters long, and only the first 300 may reach the message: the 12 of
  // "<html><body>" and 288 times x.
  std::string html = "<html><body>" + std::string(400, 'x') + "</body></html>";
  struct Case {
    std::string base, model, message;
  } cases[] = {
      {"  ", "m", "还没有配置 AI 接口地址，请在“偏好设置 → AI 助手”里填写"},
      {s.base() + "/v1", " \t", "还没有填写模型名称"},
      {s.base() + "/v1", "e401", "接口返回 401（API Key 不正确或已失效）：Incorrect API key provided"},
      {s.base() + "/v1", "e500", "接口返回 500：" + html.substr(0, 300)},
      {s.base() + "/v1", "nosuch", "接口返回 404（接口地址或模型名称不对）：model not found: nosuch"},
      {"http://127.0.0.1:1/v1", "m", "连接被拒绝：接口服务没有启动（本地模型请先运行 Ollama / LM Studio）"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "bad" + std::to_string(n++);
    // The blank address and the blank model also come back as ai-error events, not as an error
    // reply to the call.
    f.chat(id, c.base, c.model);
    auto evs = f.app.wait_closed(id);
    // Exactly one event: no piece before the error and no ai-done after it.
    ASSERT_EQ(evs.size(), 1u) << c.model;
    EXPECT_EQ(evs[0].name, "ai-error");
    EXPECT_EQ(evs[0].payload[1], c.message);
  }
  f.chat("badjson", s.base() + "/v1", "badjson");
  auto evs = f.app.wait_closed("badjson");
  // Only the kind of event is pinned here, not its wording.
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].name, "ai-error");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(f.has_job("bad0"));
  // The stored key is sent.
  bool sent_key = false;
  for (const auto& e : s.log())
    if (e.contains("headers") && e["headers"].value("authorization", "") == "Bearer sk-test") sent_key = true;
  EXPECT_TRUE(sent_key);
  // Malformed arguments are refused by the call itself.
  EXPECT_EQ(call(f.d, "ai_chat", {{"req", {{"id", "x"}}}}).kind, platform::Reply::Kind::Error);
  platform::Call dup;
  dup.name = "ai_chat";
  // Raw text again, since building a json object would silently merge the two ids.
  dup.body = R"({"req":{"id":"a","id":"b","baseUrl":"","model":"","messages":[]}})";
  std::promise<platform::Reply> p;
  f.d.dispatch(std::move(dup), [&](platform::Reply r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  EXPECT_EQ(r.kind, platform::Reply::Kind::Error);
  EXPECT_NE(r.data.find("duplicate field"), std::string::npos);
}

TEST(AiChat, StopMidStreamSendsNothingAfterItsAnswer) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  Fixture f;
  // Waits for 1, 2, 3 or 4 events in turn, so that the stop falls at different points of the
  // stream.
  for (int round = 0; round < 8; ++round) {
    std::string id = "drip" + std::to_string(round);
    f.chat(id, s.base() + "/v1", "drip:2");
    ASSERT_TRUE(f.app.wait_for([&](const std::vector<Event>& evs) {
      size_t n = 0;
      for (const auto& e : evs) n += e.payload[0] == id;
      return n >= size_t(1 + round % 4);
    }));
    EXPECT_EQ(call(f.d, "ai_stop", {{"id", id}}).data, "null");
    // Read straight after the answer, without waiting: the closing event has to be out before the
    // stop command replies.
    auto at_stop = f.app.of(id);
    ASSERT_FALSE(at_stop.empty());
    EXPECT_EQ(at_stop.back().name, "ai-done");
    EXPECT_EQ(dump_compact(at_stop.back().payload), "[\"" + id + "\",true]");
    // Time for a late piece to slip through if the job could still send.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(f.app.of(id).size(), at_stop.size()) << "events after the stop";
    EXPECT_FALSE(f.has_job(id));
  }
  // A stop for an id without a job does nothing.
  size_t before = f.app.events.size();
  EXPECT_EQ(call(f.d, "ai_stop", {{"id", "nobody"}}).data, "null");
  EXPECT_EQ(f.app.events.size(), before);
}

// Two jobs share one id. When the first ends by itself it must not take the second one's entry out
// of the table, or the second could no longer be stopped.
TEST(AiChat, ReusedIdKeepsTheNewJobStoppable) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  Fixture f;
  // This one finishes alone after a short while; the next sends something and then hangs until it
  // is stopped.
  f.chat("same", s.base() + "/v1", "timed:3:100");
  f.chat("same", s.base() + "/v1", "stall");
  // The first job ends on its own...
  ASSERT_TRUE(f.app.wait_for([&](const std::vector<Event>& evs) {
    for (const auto& e : evs)
        if (e.payload[0] == "same" && e.name == "ai-done" && e.payload.size() == 1) return true;
    return false;
  }));
  // Lets the first job's clean-up run before the table is looked at.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // ...and the second is still registered and stops.
  EXPECT_TRUE(f.has_job("same"));
  call(f.d, "ai_stop", {{"id", "same"}});
  auto evs = f.app.of("same");
  EXPECT_EQ(dump_compact(evs.back().payload), "[\"same\",true]");
  EXPECT_FALSE(f.has_job("same"));
}

TEST(AiChat, StalledStreamEndsWithTheIdleLimit) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  // Calls stream_chat without the dispatcher so that the idle limit can be cut to one second.
  net::ChatReq req{"idle", s.base() + "/v1", "stall", json::array(), 0.7};
  std::vector<std::string> got;
  net::ChatOptions opts;
  opts.idle_timeout_s = 1;
  auto end = net::stream_chat(req, "", [&](const std::string& t, const std::string&) { got.push_back(t); }, nullptr, opts);
  // The piece received before the silence is still handed on; the timeout is reported after it.
  EXPECT_EQ(got, std::vector<std::string>{"开头"});
  EXPECT_EQ(end.kind, net::ChatEnd::Kind::Error);
  EXPECT_EQ(end.message, "连接超时：请检查网络或代理");
}

// The process's peak resident size so far, in KiB.
long peak_rss_kib() {
  // VmHWM only ever rises, so the difference of two readings is growth above the highest point
  // reached earlier. Cutting 6 characters skips "VmHWM:", and stol stops at the unit.
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Polls the server's log until an entry carrying the key `kind` is marked closed, and gives up
// after `ms`. It is the server's view that counts: the client has really left.
bool wait_closed_by_client(const StandIn& s, const char* kind, int ms = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& e : s.log())
      if (e.contains(kind) && e.value("closed", false)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(AiChat, ALineThatNeverEndsEndsTheAnswer) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  long before = peak_rss_kib();
  net::ChatReq req{"endless", s.base() + "/v1", "endless", json::array(), 0.7};
  size_t chunks = 0;
  auto end = net::stream_chat(req, "", [&](const std::string&, const std::string&) { ++chunks; }, nullptr);
  EXPECT_EQ(end.kind, net::ChatEnd::Kind::Error);
  EXPECT_EQ(end.message, "回答中有一行超过 8 MiB，已停止接收");
  // An unfinished line is no item, so nothing may be passed on from it.
  EXPECT_EQ(chunks, 0u);
  EXPECT_TRUE(wait_closed_by_client(s, "endless")) << "the stream is left at once";
  json log = s.log();
  for (const auto& e : log) {
    if (e.contains("endless")) {
      // The server's own count of what it sent. 64 MiB against a bound of 8 leaves room for data
      // already on its way when the client leaves.
      EXPECT_LT(e["endless"].get<double>(), 64.0 * (1 << 20)) << "read on after the bound";
    }
  }
  // Both sides are in KiB: 64 * 1024 KiB is 64 MiB.
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "KiB more at the peak";
}

TEST(AiChat, AFloodReachesThePageInBoundedBatchesAndStops) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  long before = peak_rss_kib();
  net::ChatReq req{"flood", s.base() + "/v1", "flood:2000", json::array(), 0.7};
  std::vector<std::chrono::steady_clock::time_point> at;
  size_t total = 0, biggest = 0;
  bool only_the_frames = true;
  auto end = net::stream_chat(
      req, "",
      [&](const std::string& text, const std::string& think) {
        at.push_back(std::chrono::steady_clock::now());
        total += text.size();
        biggest = std::max(biggest, text.size());
        // Compares bytes, not characters: it shows that nothing foreign got in but says nothing
        // about order.
        if (!think.empty() || text.find_first_not_of("流量测试 flood") != std::string::npos) only_the_frames = false;
      },
      nullptr);
  EXPECT_EQ(end.kind, net::ChatEnd::Kind::Error);
  EXPECT_EQ(end.message, "回答超过 32 MiB，已停止接收");
  EXPECT_TRUE(only_the_frames);
  EXPECT_LE(total, net::kMaxChatAnswer);
  // The total must lie within the last 1 MiB below the limit, so what was gathered before the stop
  // is not thrown away.
  EXPECT_GT(total, net::kMaxChatAnswer - (size_t{1} << 20)) << "what was read before the bound is handed on";
  EXPECT_LE(biggest, size_t{1} << 20);
  // At least two gaps are needed for the loop below to prove anything.
  ASSERT_GT(at.size(), 2u);
  // Every gap is checked, the one before the final batch included, so the end of the stream may
  // not flush early.
  for (size_t i = 1; i < at.size(); ++i)
    ASSERT_GE(at[i] - at[i - 1], std::chrono::milliseconds(39)) << "batch " << i;
  EXPECT_LT(peak_rss_kib() - before, 160 * 1024) << "KiB more at the peak";
  EXPECT_TRUE(wait_closed_by_client(s, "flood"));

  // Stopped while it floods: the stop's own event is the last, and the service is left.
  s.reset();
  Fixture f;
  f.chat("fl", s.base() + "/v1", "flood:2000");
  ASSERT_TRUE(f.app.wait_for([&](const std::vector<Event>& evs) {
    size_t n = 0;
    for (const auto& e : evs) n += e.payload[0] == "fl";
    return n >= 3;
  }));
  call(f.d, "ai_stop", {{"id", "fl"}});
  auto at_stop = f.app.of("fl");
  EXPECT_EQ(dump_compact(at_stop.back().payload), "[\"fl\",true]");
  EXPECT_TRUE(wait_closed_by_client(s, "flood"));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(f.app.of("fl").size(), at_stop.size());
}

// A key left out means the stored one is used, an empty one means none is sent, and any other is
// sent as given. A failing service still gets an ordinary reply holding "error".
TEST(AiModels, RepliesByTable) {
  StandIn s;
  ASSERT_TRUE(s.ok());
  Fixture f;
  f.st.settings_store.with([](settings::SettingsStore& st) { st.ai_key = "sk-stored"; });
  struct Case {
    std::string base;
    json key;
    std::string reply;
  } cases[] = {
      {s.base() + "/v1/", nullptr, R"({"models":["A-model","a-model","b-model","no-id"]})"},
      {s.base() + "/local", "", R"({"models":["llama3","qwen2.5:7b"]})"},
      {s.base() + "/odd", nullptr, R"({"models":[]})"},
      {s.base() + "/denied", "k", R"({"error":"接口返回 401"})"},
      {"http://127.0.0.1:1/v1", nullptr, R"({"error":"连接被拒绝：接口服务没有启动（本地模型请先运行 Ollama / LM Studio）"})"},
  };
  for (const auto& c : cases) {
    json args = {{"baseUrl", c.base}};
    // A null in the table stands for an argument left out, not for a null that is sent.
    if (!c.key.is_null()) args["apiKey"] = c.key;
    EXPECT_EQ(call(f.d, "ai_models", args).data, c.reply) << c.base;
  }
  // Only the presence of an error is pinned, not its text.
  auto broken = json::parse(call(f.d, "ai_models", {{"baseUrl", s.base() + "/broken"}}).data);
  EXPECT_TRUE(broken.contains("error"));
  json log = s.log();
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer sk-stored");
  EXPECT_FALSE(log[1]["headers"].contains("authorization"));  // an empty key given: none sent
  // Entry 3 is the "denied" case, as the log follows the order of the table.
  EXPECT_EQ(log[3]["headers"]["authorization"], "Bearer k");
  // Without an address the arguments themselves are wrong, which gives an error reply, unlike the
  // failures above.
  EXPECT_EQ(call(f.d, "ai_models", json::object()).kind, platform::Reply::Kind::Error);
}
