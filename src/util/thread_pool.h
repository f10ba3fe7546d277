#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirelo {

// A fixed set of worker threads draining one queue. With one thread the jobs run one at a time
// in the order they were posted. A job's exception is dropped: each job answers for itself.
class ThreadPool {
 public:
  enum class AtEnd {
    Drop,    // jobs still queued at destruction are dropped
    Finish,  // they run first: a draft or session posted just before the end is still written
  };
  explicit ThreadPool(unsigned threads, AtEnd at_end = AtEnd::Drop);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void post(std::function<void()> job);
  // Returns once everything posted before the call has run and no job is running.
  void wait_idle();

 private:
  void work();
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::condition_variable m_idle;
  std::deque<std::function<void()>> m_jobs;
  unsigned m_running = 0;
  AtEnd m_at_end;
  bool m_stop = false;
  std::vector<std::thread> m_threads;  // last: started once the queue exists
};

}  // namespace mirelo
