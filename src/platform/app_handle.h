#pragma once
// What the core's commands see of the window layer: a call, its reply and the application.
// No GTK here.
#include <functional>
#include <map>
#include <string>

#include "util/result.h"

namespace mirelo::platform {

// One call from the page.
struct Call {
  std::string name;
  bool raw = false;                            // body is raw bytes rather than JSON text
  std::string body;                            // JSON text, or the raw bytes
  std::map<std::string, std::string> headers;  // names in lower case
  const std::string* header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

struct Reply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string data;  // JSON text, bytes, or the error text
  ErrorCode code = ErrorCode::Failed;  // of an error; the page reads the text alone
  static Reply json_text(std::string t) { return {Kind::Json, std::move(t)}; }
  static Reply bytes(std::string b) { return {Kind::Bytes, std::move(b)}; }
  static Reply error(std::string t, ErrorCode c = ErrorCode::Failed) { return {Kind::Error, std::move(t), c}; }
};

// Answers a call once; callable from any thread. A call whose responder is dropped unanswered is
// rejected, so the page never waits forever.
using Responder = std::function<void(Reply)>;

// A page printed to a PDF file by a hidden web view of the window layer, without a dialog.
struct PdfJob {
  std::string html;      // the whole page; its scripts never run
  std::string out_path;  // the PDF file, replaced only when printing succeeded
  std::string paper = "A4";  // "A3", "A4", "A5", "Letter" or "Legal"
  double margin_mm = 18;     // on every side
};

// What the core's commands may ask of the window layer.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void show_main() = 0;  // show, then focus
  virtual void unminimize_main() = 0;
  // Sends an event to the page; payload is JSON text (an array of handler arguments). Any thread.
  virtual void emit(const std::string& event, std::string json_payload) = 0;
  virtual void save_window_state() = 0;
  virtual void exit(int code) = 0;
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Prints on the main thread; `done` gets "" once the file is written, else the failure's text.
  virtual void print_pdf(PdfJob job, std::function<void(std::string error)> done) { done("此环境不能打印 PDF"); }
};

}  // namespace mirelo::platform
