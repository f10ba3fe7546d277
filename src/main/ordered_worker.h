#pragma once
// The one thread that does the document and store file work (opens, saves, drafts, history,
// the session), in the order the calls arrived: a save, the draft written after it and a
// history listing never overtake each other.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace mirelo {

class OrderedWorker {
 public:
  OrderedWorker() : m_thread([this] { work(); }) {}
  // Runs what is still queued, then stops: a draft or session posted just before the end is
  // still written.
  ~OrderedWorker() {
    {
      std::lock_guard<std::mutex> lk(m_mu);
      m_stop = true;
    }
    m_cv.notify_one();
    m_thread.join();
  }
  OrderedWorker(const OrderedWorker&) = delete;
  OrderedWorker& operator=(const OrderedWorker&) = delete;

  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lk(m_mu);
      m_jobs.push_back(std::move(job));
    }
    m_cv.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lk(m_mu);
        m_cv.wait(lk, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty()) return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
      try {
        job();
      } catch (...) {
        // A job answers its own call; nothing it throws may stop the queue.
      }
    }
  }

  std::mutex m_mu;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_jobs;
  bool m_stop = false;
  std::thread m_thread;  // last: started once the queue exists
};

}  // namespace mirelo
