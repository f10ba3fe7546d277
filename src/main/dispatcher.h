#pragma once
#include <memory>

#include "main/command_table.h"
#include "util/thread_pool.h"

namespace mirelo {

// Looks a call's name up in the command table, reads its arguments and runs it on its thread.
class Dispatcher {
 public:
  Dispatcher(AppState& st, platform::AppHandle& app, CommandTable table);
  // Waits for the document queue's calls, which name this table's rows.
  ~Dispatcher();
  // False when the name is not a command.
  bool dispatch(platform::Call&& call, platform::Responder respond);
  const CommandTable& table() const { return m_table; }
  // Work of the core's own (not a page call) that must keep its place among the ordered calls.
  void post_ordered(std::function<void()> job) { m_st.documents.post(std::move(job)); }

 private:
  static void run(AppState& st, platform::AppHandle& app, const Command& cmd, platform::Call& call,
                  const platform::Responder& respond);
  AppState& m_st;
  platform::AppHandle& m_app;
  CommandTable m_table;
  std::unique_ptr<ThreadPool> m_tasks;     // `Task` rows
  std::unique_ptr<ThreadPool> m_blocking;  // `Blocking` rows
};

// JSON bodies above this are refused before parsing.
constexpr size_t kMaxJsonBody = 320u << 20;

}  // namespace mirelo
