/*
 * Workers take jobs from the front of one queue under `m_mu` and run them with the lock released,
 * so a job may itself post more.
 */
#include "util/thread_pool.h"

namespace mirelo {

ThreadPool::ThreadPool(unsigned threads, AtEnd at_end) : m_at_end(at_end) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lk(m_mu);
    m_stop = true;
    if (m_at_end == AtEnd::Drop) m_jobs.clear();
  }
  m_cv.notify_all();
  for (auto& t : m_threads) t.join();
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lk(m_mu);
    m_jobs.push_back(std::move(job));
  }
  m_cv.notify_one();
}

void ThreadPool::wait_idle() {
  std::unique_lock<std::mutex> lk(m_mu);
  m_idle.wait(lk, [this] { return m_jobs.empty() && m_running == 0; });
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lk(m_mu);
      m_cv.wait(lk, [this] { return m_stop || !m_jobs.empty(); });
      // An empty queue gets past the wait only after `m_stop`, so with `AtEnd::Finish` the queued
      // jobs run before the workers return.
      if (m_jobs.empty()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
      // Counted under the same lock as the pop, or `wait_idle` could see an empty queue just
      // before a job starts.
      ++m_running;
    }
    try {
      job();
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> lk(m_mu);
      --m_running;
    }
    m_idle.notify_all();
  }
}

}  // namespace mirelo
