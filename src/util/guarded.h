#pragma once
#include <mutex>

namespace mirelo {

// A value reached only under its own lock.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : m_value(std::move(v)) {}
  template <class F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> lk(m_mu);
    return f(m_value);
  }
  // For the one place that must hold two members at once.
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mu); }
  T& unsafe_ref() { return m_value; }

 private:
  std::mutex m_mu;
  T m_value{};
};

}  // namespace mirelo
