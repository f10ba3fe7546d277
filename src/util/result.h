#pragma once
// Errors as values: a Result holds either a value or the text the user reads.
#include <string>
#include <utility>
#include <variant>

namespace mirelo {

struct Error {
  std::string text;
};

template <class T>
class Result {
 public:
  Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : m_v(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(m_v); }
  const T& value() const { return std::get<0>(m_v); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(m_v).text; }

 private:
  std::variant<T, Error> m_v;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error e) : m_err(std::move(e.text)), m_ok(false) {}
  bool ok() const { return m_ok; }
  explicit operator bool() const { return m_ok; }
  const std::string& error() const { return m_err; }

 private:
  std::string m_err;
  bool m_ok = true;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

}  // namespace mirelo
