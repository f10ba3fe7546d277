/*
 * Takes a call from its name to its answer. dispatch finds the table row and picks the thread by
 * its kind: a pool, the document queue or the calling thread. There run turns the body into
 * checked arguments, calls the handler and sends the reply, unless the handler deferred it or left
 * an ordered part, which then answers from the document queue. Queued jobs point into m_table, so
 * the table must outlive them.
 */
#include "main/dispatcher.h"

#include <thread>

#include "util/thread_rule.h"

namespace mirelo {

// hardware_concurrency may answer 0, hence the floor of two: one core gives 2 task threads, eight
// give 8.
Dispatcher::Dispatcher(AppState& st, platform::AppHandle& app, CommandTable table)
    : m_st(st),
      m_app(app),
      m_table(std::move(table)),
      m_tasks(std::make_unique<ThreadPool>(std::max(2u, std::thread::hardware_concurrency()))),
      m_blocking(std::make_unique<ThreadPool>(8)) {}

// The wait belongs in the body: members, m_table among them, are destroyed only after it.
Dispatcher::~Dispatcher() { m_st.documents.wait_queued(); }

void Dispatcher::run(AppState& st, platform::AppHandle& app, const Command& cmd, platform::Call& call,
                     const platform::Responder& respond) {
  // Nothing a command does may end the process: every failure becomes the call's rejection.
  try {
    if (!cmd.handler) {
      respond(fail("命令尚未实现：" + cmd.name));
      return;
    }
    ParsedJson parsed;
    // A raw call or an empty body is checked as {}, so missing arguments are still noticed.
    parsed.value = json::object();
    if (!call.raw && !call.body.empty()) {
      if (call.body.size() > kMaxJsonBody) {
        respond(fail(ErrorCode::Refused, "请求太大：命令 " + cmd.name + " 的参数超过 " + std::to_string(kMaxJsonBody >> 20) +
                                             " MB，没有读取"));
        return;
      }
      auto p = parse_json(call.body);
      if (!p) {
        respond(fail(ErrorCode::Refused, "invalid args for command " + cmd.name + ": " + p.error()));
        return;
      }
      if (!p->value.is_object()) {
        respond(fail(ErrorCode::Refused, "invalid args for command " + cmd.name + ": expected an object"));
        return;
      }
      parsed = std::move(*p);
    }
    Args args(cmd.name, std::move(parsed));
    if (auto refused = args.check(cmd.args)) {
      respond(std::move(*refused));
      return;
    }
    if (call.raw) {
      if (auto refused = check_headers(call, cmd.args)) {
        respond(std::move(*refused));
        return;
      }
    }
    Ctx ctx{st, app, call, args, &respond, false, {}};
    platform::Reply reply = cmd.handler(ctx);
    if (ctx.ordered_part) {
      if (cmd.kind != ThreadKind::MainThenOrdered) {
        respond(fail(cmd.name + ": internal error"));
        return;
      }
      // This job runs after the surrounding try has ended, so it needs its own handlers to turn a
      // throw into an answer. It copies respond and the name because run's references may be gone
      // by then.
      auto job = [work = std::move(ctx.ordered_part), respond, name = cmd.name] {
        try {
          respond(work());
        } catch (const std::exception& e) {
          respond(fail(name + ": " + e.what()));
        } catch (...) {
          respond(fail(name + ": internal error"));
        }
      };
      st.documents.post(std::move(job));
      return;
    }
    // A deferred handler answers through ctx later; its returned reply is dropped.
    if (!ctx.deferred) respond(std::move(reply));
  } catch (const ArgError& e) {
    respond(refused(e));
  } catch (const std::exception& e) {
    respond(fail(cmd.name + ": " + e.what()));
  } catch (...) {
    respond(fail(cmd.name + ": internal error"));
  }
}

bool Dispatcher::dispatch(platform::Call&& call, platform::Responder respond) {
  const Command* cmd = m_table.find(call.name);
  if (!cmd) return false;
  AppState& st = m_st;
  platform::AppHandle& app = m_app;
  switch (cmd->kind) {
    case ThreadKind::Task:
    case ThreadKind::Blocking: {
      // The call is moved only once its name is known, and shared so that it lives until the job
      // has run.
      auto shared = std::make_shared<platform::Call>(std::move(call));
      ThreadPool& pool = cmd->kind == ThreadKind::Task ? *m_tasks : *m_blocking;
      pool.post([&st, &app, cmd, shared, respond] { run(st, app, *cmd, *shared, respond); });
      return true;
    }
    case ThreadKind::Ordered: {
      // The body is parsed there too: a save's JSON may be as large as the document.
      auto shared = std::make_shared<platform::Call>(std::move(call));
      st.documents.post([&st, &app, cmd, shared, respond] { run(st, app, *cmd, *shared, respond); });
      return true;
    }
    case ThreadKind::Main:
    case ThreadKind::MainThenOrdered:
      break;
  }
  NoBlockingHere on_window_thread;
  run(m_st, m_app, *cmd, call, respond);
  return true;
}

}  // namespace mirelo
