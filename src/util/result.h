#pragma once
// Errors as values: a Result holds either a value or an Error, the text the user reads with a
// small code that callers and tests branch on (never on the text).
#include <cerrno>
#include <string>
#include <utility>
#include <variant>

namespace mirelo {

enum class ErrorCode {
  Failed,    // any other failure
  Refused,   // an argument or request refused before anything was done
  NotFound,  // no such file or folder (or one on the way)
  Exists,    // the name is taken
  Denied,    // no permission, or a read-only file system
  NoRoom,    // the disk or the quota is full, or the file too large for it
  Busy,      // not now: the file is in use, or the page is still restoring
};

// The code of a system error number.
inline ErrorCode error_code_of_errno(int e) {
  switch (e) {
    case ENOENT: case ENOTDIR: return ErrorCode::NotFound;
    case EEXIST: case ENOTEMPTY: return ErrorCode::Exists;
    case EACCES: case EPERM: case EROFS: return ErrorCode::Denied;
    case ENOSPC: case EDQUOT: case EFBIG: return ErrorCode::NoRoom;
    case EBUSY: case ETXTBSY: return ErrorCode::Busy;
    case EINVAL: case EISDIR: case ENAMETOOLONG: case ELOOP: return ErrorCode::Refused;
    default: return ErrorCode::Failed;
  }
}

struct Error {
  std::string text;
  ErrorCode code = ErrorCode::Failed;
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
  ErrorCode code() const { return std::get<1>(m_v).code; }
  const Error& failure() const { return std::get<1>(m_v); }

 private:
  std::variant<T, Error> m_v;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error e) : m_err(std::move(e)), m_ok(false) {}
  bool ok() const { return m_ok; }
  explicit operator bool() const { return m_ok; }
  const std::string& error() const { return m_err.text; }
  ErrorCode code() const { return m_err.code; }
  const Error& failure() const { return m_err; }

 private:
  Error m_err;
  bool m_ok = true;
};

inline Error err(std::string text) { return Error{std::move(text), ErrorCode::Failed}; }
inline Error err(ErrorCode code, std::string text) { return Error{std::move(text), code}; }
// The same failure with other words around its text ("打开失败：" + text), its code kept.
inline Error err_worded(const Error& e, std::string text) { return Error{std::move(text), e.code}; }

}  // namespace mirelo
