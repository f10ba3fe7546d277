// Large answers: the paced streams hand over every byte in order, and let the main loop run
// work at painting priority while a body is read.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <string>

#include "../temp_dir.h"
#include "platform/body_stream.h"
#include "util/glib_handles.h"

using namespace mirelo;
using namespace mirelo::platform;

namespace {

// A body no two positions of which repeat within a piece, so a lost or repeated piece shows.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

struct Reader {
  GInputStream* in;
  std::string got;
  char buf[8192];
  bool done = false;
  GError* error = nullptr;
  int pieces = 0;
  int painted_during = 0;  // runs of a painting-priority source while pieces were still coming
  bool paint_queued = false;
};

void read_next(Reader* r);

void read_done(GObject* src, GAsyncResult* res, gpointer p) {
  auto* r = static_cast<Reader*>(p);
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, &r->error);
  if (n <= 0) {
    r->done = true;
    return;
  }
  r->got.append(r->buf, static_cast<size_t>(n));
  ++r->pieces;
  read_next(r);
}

// Reads as WebKit does: one piece after another, each asked for in the last one's callback, at
// the priority of its network reads.
void read_next(Reader* r) {
  if (!r->paint_queued) {
    // What the window would do meanwhile: a redraw queued at GTK's painting priority.
    r->paint_queued = true;
    g_idle_add_full(G_PRIORITY_HIGH_IDLE + 20, [](gpointer p) {
      auto* rr = static_cast<Reader*>(p);
      rr->paint_queued = false;
      if (!rr->done) ++rr->painted_during;
      return G_SOURCE_REMOVE;
    }, r, nullptr);
  }
  g_input_stream_read_async(r->in, r->buf, sizeof r->buf, G_PRIORITY_HIGH_IDLE, nullptr, read_done, r);
}

Reader read_all_async(GInputStream* in) {
  Reader r{in, {}, {}};
  read_next(&r);
  while (!r.done) g_main_context_iteration(nullptr, TRUE);
  while (g_main_context_iteration(nullptr, FALSE)) {}
  return r;
}

}  // namespace

TEST(BodyStream, EveryByteArrivesInOrderFromMemoryAndFromAFile) {
  mirelo_test::TempDir dir;
  for (size_t size : {size_t{0}, size_t{1}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{3 * 1024 * 1024 + 77}}) {
    SCOPED_TRACE(size);
    std::string body = pattern(size);
    std::string file = dir / ("b" + std::to_string(size));
    mirelo_test::write_bytes(file, body);

    GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
    GRef<GInputStream> mem(paced_stream_new_from_bytes(bytes.get()));
    GRef<GFile> gf(g_file_new_for_path(file.c_str()));
    GRef<GFileInputStream> fin(g_file_read(gf.get(), nullptr, nullptr));
    ASSERT_TRUE(fin);
    GRef<GInputStream> wrapped(paced_stream_new_wrapping(G_INPUT_STREAM(fin.get())));

    for (GInputStream* in : {mem.get(), wrapped.get()}) {
      Reader r = read_all_async(in);
      EXPECT_EQ(r.error, nullptr);
      EXPECT_TRUE(r.got == body) << "got " << r.got.size() << " bytes";
      EXPECT_TRUE(g_input_stream_close(in, nullptr, nullptr));
    }

    // Read at once, as a blocking reader would.
    GRef<GInputStream> again(paced_stream_new_from_bytes(bytes.get()));
    GBytesPtr all(g_input_stream_read_bytes(again.get(), size + 10, nullptr, nullptr));
    ASSERT_TRUE(all);
    EXPECT_EQ(std::string(static_cast<const char*>(g_bytes_get_data(all.get(), nullptr)), g_bytes_get_size(all.get())), body);
  }
}

TEST(BodyStream, PaintingRunsWhileALargeBodyIsRead) {
  std::string body = pattern(16 * 1024 * 1024);
  GBytesPtr bytes(g_bytes_new(body.data(), body.size()));

  // A plain memory stream, read at the same priority, holds painting off until its end.
  GRef<GInputStream> plain(g_memory_input_stream_new_from_bytes(bytes.get()));
  Reader before = read_all_async(plain.get());
  EXPECT_EQ(before.painted_during, 0);

  // Shared over frames or not (a window not shown yet), painting gets a turn between pieces.
  for (bool share : {true, false}) {
    SCOPED_TRACE(share);
    GRef<GInputStream> paced(paced_stream_new_from_bytes(bytes.get(), share));
    Reader r = read_all_async(paced.get());
    EXPECT_TRUE(r.got == body);
    EXPECT_GT(r.painted_during, r.pieces / 2);
  }
}

TEST(BodyStream, ACancelledReadFailsAndTheStreamStaysUsable) {
  std::string body = pattern(100000);
  GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  GRef<GInputStream> in(paced_stream_new_from_bytes(bytes.get()));
  GRef<GCancellable> cancel(g_cancellable_new());
  g_cancellable_cancel(cancel.get());
  char buf[100];
  GError* error = nullptr;
  bool finished = false;
  struct Ctx { GError** error; bool* finished; } ctx{&error, &finished};
  g_input_stream_read_async(in.get(), buf, sizeof buf, G_PRIORITY_DEFAULT, cancel.get(), [](GObject* s, GAsyncResult* res, gpointer p) {
    auto* c = static_cast<Ctx*>(p);
    EXPECT_EQ(g_input_stream_read_finish(G_INPUT_STREAM(s), res, c->error), -1);
    *c->finished = true;
  }, &ctx);
  while (!finished) g_main_context_iteration(nullptr, TRUE);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
  g_error_free(error);
  Reader r = read_all_async(in.get());
  EXPECT_TRUE(r.got == body);
}
