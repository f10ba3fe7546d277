/*
 * Carries out the page's network requests, and runs AI chats and the delayed update check on
 * detached threads. Each chat has an AiJob, shared between st.ai_jobs, under the request's id, and
 * the chat's own thread. Text flows from net::stream_chat through send() to the page as events,
 * while the ai_chat command itself answers null at once. ai_stop looks the job up by id, closes it
 * towards the page and cancels its token. The threads hold plain references to the state and the
 * app, so they ask net::shutting_down() after their long waits.
 */
#include "main/commands_net.h"

#include <memory>
#include <mutex>
#include <thread>

#include "main/command_table.h"
#include "net/ai_chat.h"
#include "net/http_client.h"
#include "net/http_request.h"
#include "net/update_check.h"

namespace mirelo {

// One running chat. Its events are sent under `mu`, and a stop marks it under the same lock,
// so nothing of it reaches the page after the stop's own event.
struct AiJob {
  // Guards the two flags. ai_stop takes it while inside st.ai_jobs, so code holding it must not
  // enter st.ai_jobs, or the two could deadlock.
  std::mutex mu;
  bool cancelled = false;
  bool ended = false;
  net::CancelToken token;
};

namespace {

void send(AiJob& job, platform::AppHandle& app, const char* event, const json& payload, bool closing = false) {
  std::lock_guard<std::mutex> lk(job.mu);
  if (job.cancelled || job.ended) return;
  // Set under the same lock as the emit, so a chat gets one closing event and a later stop sees
  // that it was sent.
  if (closing) job.ended = true;
  app.emit(event, dump_compact(payload));
}

// The handle is taken by value: it keeps the job alive after ai_stop has erased the map entry.
void run_chat(AppState& st, platform::AppHandle& app, std::shared_ptr<AiJob> handle, net::ChatReq req,
              std::string key) {
  AiJob& job = *handle;
  const std::string id = req.id;
  net::ChatEnd end = net::stream_chat(
      req, key, [&](const std::string& text, const std::string& think) { send(job, app, "ai-chunk", json::array({id, text, think})); },
      &job.token);
  // At the end of the process the state and the window may already be gone.
  if (net::shutting_down()) return;
  // After a stop, send() drops either event, so an error caused by the cancelled stream never
  // shows.
  if (end.kind == net::ChatEnd::Kind::Error) send(job, app, "ai-error", json::array({id, end.message}), true);
  else send(job, app, "ai-done", json::array({id}), true);
  // A newer job may hold the id by now; only this job's own entry goes.
  st.ai_jobs.with([&](auto& jobs) {
    auto it = jobs.find(id);
    if (it != jobs.end() && it->second == handle) jobs.erase(it);
  });
}

std::string stored_ai_key(AppState& st) {
  return st.settings_store.with([](settings::SettingsStore& s) { return s.ai_key; });
}

}  // namespace

std::string update_manifest_url(AppState& st) {
  auto url = st.settings_store.with([](settings::SettingsStore& s) { return settings::setting<std::string>(s, "updateUrl"); });
  return !url.empty() ? url : std::string(net::kUpdateManifestUrl);
}

void start_update_check(AppState& st, platform::AppHandle& app, std::chrono::milliseconds delay) {
  std::thread([&st, &app, delay] {
    std::this_thread::sleep_for(delay);
    if (net::shutting_down()) return;
    auto info = net::fetch_update_info(update_manifest_url(st), settings::app_version());
    // A failed fetch ends here without an event; the state is read again below, hence the second
    // shutdown check.
    if (!info || net::shutting_down()) return;
    std::string skip = st.settings_store.with(
        [](settings::SettingsStore& s) { return settings::setting<std::string>(s, "skipVersion"); });
    if (net::should_announce(*info, skip)) app.emit("update-available", dump_compact(json::array({*info})));
  }).detach();
}

void register_net_commands(CommandTable& t) {
  t.add("http_request", ThreadKind::Task, {arg::bytes({arg::text("x-req")})}, [](Ctx& c) {
    std::string desc = request_header_str(c.call, "x-req");
    std::string_view body = c.call.raw ? std::string_view(c.call.body) : std::string_view();
    auto r = net::http_request(desc, body);
    if (!r) return fail(r.failure());
    return platform::Reply::bytes(std::move(*r));
  });

  t.add("ai_chat", ThreadKind::Main, {arg::any("req")}, [](Ctx& c) {
    json raw = c.args.any("req");
    if (c.args.has_duplicate("/req")) return refused(c.args.invalid("req", "duplicate field in struct ChatReq"));
    auto req = net::read_chat_req(raw);
    if (!req) return refused(c.args.invalid("req", req.error()));
    std::string key = stored_ai_key(c.st);
    auto handle = std::make_shared<AiJob>();
    // Registered before the job can end, so its own removal always finds it.
    c.st.ai_jobs.with([&](auto& jobs) { jobs[req->id] = handle; });
    AppState& st = c.st;
    platform::AppHandle& app = c.app;
    std::thread(run_chat, std::ref(st), std::ref(app), handle, std::move(*req), std::move(key)).detach();
    return ok_null();
  });

  t.add("ai_stop", ThreadKind::Main, {arg::text("id")}, [](Ctx& c) {
    std::string id = c.args.text("id");
    c.st.ai_jobs.with([&](auto& jobs) {
      auto it = jobs.find(id);
      // A chat that has finished or was stopped before has no entry, and the stop still answers
      // null.
      if (it == jobs.end()) return;
      std::shared_ptr<AiJob> handle = it->second;
      jobs.erase(it);
      AiJob& job = *handle;
      {
        std::lock_guard<std::mutex> lk(job.mu);
        // The extra true tells a stopped chat, [id, true], from one that ran to its end, [id].
        if (!job.ended) c.app.emit("ai-done", dump_compact(json::array({id, true})));
        job.cancelled = true;
      }
      job.token.cancel();
    });
    return ok_null();
  });

  t.add("ai_models", ThreadKind::Task, {arg::text("baseUrl"), arg::text("apiKey").or_null()}, [](Ctx& c) {
    std::string base = c.args.text("baseUrl");
    auto given = c.args.text_or_null("apiKey");
    // Only a null key falls back to the stored one; an empty string is passed on as given.
    std::string key = given ? *given : stored_ai_key(c.st);
    return ok_json(net::fetch_models(base, key));
  });

  t.add("check_update", ThreadKind::Task, {}, [](Ctx& c) {
    auto info = net::fetch_update_info(update_manifest_url(c.st), settings::app_version());
    if (!info) return fail(info.failure());
    return ok_json(*info);
  });
}

}  // namespace mirelo
