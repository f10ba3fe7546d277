#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "../fake_app.h"
#include "../temp_dir.h"
#include "main/dispatcher.h"

using namespace mirelo;

namespace {

// The window layer's printer, answering as a test tells it to.
struct PrintingApp : test::FakeApp {
  std::vector<platform::PdfJob> jobs;
  std::string answer;
  void print_pdf(platform::PdfJob job, std::function<void(std::string)> done) override {
    jobs.push_back(std::move(job));
    done(answer);
  }
};

struct Answers {
  std::vector<platform::Reply> got;
};

// Waits for the answer: some of these commands answer from a worker thread.
Answers call(Dispatcher& d, const std::string& name, const json& args) {
  Answers a;
  std::mutex mu;
  std::condition_variable cv;
  platform::Call c;
  c.name = name;
  c.body = args.dump();
  d.dispatch(std::move(c), [&](platform::Reply r) {
    std::lock_guard<std::mutex> lk(mu);
    a.got.push_back(std::move(r));
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(mu);
  cv.wait_for(lk, std::chrono::seconds(10), [&] { return !a.got.empty(); });
  return a;
}

TEST(ExportCommands, InlineImagesReadsItsArguments) {
  AppState st;
  test::FakeApp app;
  Dispatcher d(st, app, build_command_table());
  mirelo_test::TempDir dir;
  mirelo_test::write_bytes(dir / "a.gif", "GIF89a\x01");
  struct Case {
    json args;
    platform::Reply::Kind kind;
    std::string text;
  } cases[] = {
      {{{"html", "<img src=\"a.gif\">"}, {"docPath", dir / "n.md"}}, platform::Reply::Kind::Json,
       "\"<img src=\\\"data:image/gif;base64,R0lGODlhAQ==\\\">\""},
      {{{"html", "<img src=\"a.gif\">"}, {"docPath", nullptr}}, platform::Reply::Kind::Json, "\"<img src=\\\"a.gif\\\">\""},
      {{{"docPath", nullptr}}, platform::Reply::Kind::Error, "command inline_images missing required key html"},
      {{{"html", 3}, {"docPath", nullptr}}, platform::Reply::Kind::Error,
       "invalid args `html` for command `inline_images`: invalid type: a number, expected a string"},
      {{{"html", ""}, {"docPath", true}}, platform::Reply::Kind::Error,
       "invalid args `docPath` for command `inline_images`: invalid type: a boolean, expected a string or null"},
  };
  for (const auto& c : cases) {
    Answers a = call(d, "inline_images", c.args);
    ASSERT_EQ(a.got.size(), 1u) << c.args.dump();
    EXPECT_EQ(a.got[0].kind, c.kind) << c.args.dump();
    EXPECT_EQ(a.got[0].data, c.text) << c.args.dump();
  }
}

TEST(ExportCommands, PrintPdfTakesPaperAndMarginFromTheSettings) {
  struct Case {
    json pdf;
    std::string paper;
    double margin;
  } cases[] = {
      {json::object(), "A4", 18},
      {{{"pageSize", "Letter"}, {"margin", "narrow"}}, "Letter", 10},
      {{{"pageSize", "A3"}, {"margin", "none"}}, "A3", 0},
      {{{"pageSize", "B5"}, {"margin", 7}}, "A4", 18},
  };
  for (const auto& c : cases) {
    AppState st;
    st.settings_store.unsafe_ref().values["pdf"] = c.pdf;
    PrintingApp app;
    Dispatcher d(st, app, build_command_table());
    Answers a = call(d, "print_pdf", {{"html", "<p>x</p>"}, {"path", "/tmp/out.pdf"}});
    ASSERT_EQ(app.jobs.size(), 1u);
    EXPECT_EQ(app.jobs[0].paper, c.paper) << c.pdf.dump();
    EXPECT_EQ(app.jobs[0].margin_mm, c.margin) << c.pdf.dump();
    EXPECT_EQ(app.jobs[0].html, "<p>x</p>");
    // Answered once, when the printer is done: with the file written.
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0].kind, platform::Reply::Kind::Json);
    EXPECT_EQ(a.got[0].data, "\"/tmp/out.pdf\"");
  }
}

TEST(ExportCommands, PrintPdfFailuresAreTheCallsRejection) {
  AppState st;
  PrintingApp app;
  app.answer = "No space left on device";
  Dispatcher d(st, app, build_command_table());
  Answers a = call(d, "print_pdf", {{"html", "<p>x</p>"}, {"path", "/tmp/out.pdf"}});
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(a.got[0].kind, platform::Reply::Kind::Error);
  EXPECT_EQ(a.got[0].data, "No space left on device");
  // A relative target never reaches the printer.
  Answers rel = call(d, "print_pdf", {{"html", "<p>x</p>"}, {"path", "out.pdf"}});
  ASSERT_EQ(rel.got.size(), 1u);
  EXPECT_EQ(rel.got[0].kind, platform::Reply::Kind::Error);
  EXPECT_EQ(app.jobs.size(), 1u);
  // A window layer without a printer says so rather than leaving the call unanswered.
  test::FakeApp plain;
  Dispatcher d2(st, plain, build_command_table());
  Answers none = call(d2, "print_pdf", {{"html", "<p>x</p>"}, {"path", "/tmp/out.pdf"}});
  ASSERT_EQ(none.got.size(), 1u);
  EXPECT_EQ(none.got[0].kind, platform::Reply::Kind::Error);
}

}  // namespace
