// A GInputStream whose asynchronous reads complete below the priority of input and painting.
#include "platform/body_stream.h"

#include <cstring>
#include <new>

#include "util/glib_handles.h"

namespace mirelo::platform {

namespace {

// Built in place when the instance is made and taken down when it is finalised.
struct PacedParts {
  GBytesPtr bytes;  // the body in memory, or
  GRef<GInputStream> base;  // the stream it reads
  gsize pos = 0;
  bool share = true;
};

struct PacedStream {
  GInputStream parent;
  PacedParts parts;
};

struct PacedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(PacedStream, paced_stream, G_TYPE_INPUT_STREAM)

PacedParts* self_of(GInputStream* s) { return &reinterpret_cast<PacedStream*>(s)->parts; }

// WebKit passes every piece on to the web process, which takes longer over each than we do and
// handles the page's input in the same queue: handed over as fast as they come, the pieces
// queue up there ahead of a click. So pieces are handed over for part of every frame only.
constexpr gint64 kPeriodUs = 16000;
constexpr gint64 kBudgetUs = 5000;
gint64 slice_start = 0;  // of the current period; main thread only

struct Later {
  GRef<GTask> task;
  gssize n;
};

gboolean hand_over_later(gpointer p) {
  auto* later = static_cast<Later*>(p);
  g_task_return_int(later->task.get(), later->n);
  return G_SOURCE_REMOVE;
}

// Also when the source goes unrun, so the task is never kept.
void drop_later(gpointer p) { delete static_cast<Later*>(p); }

// Completes a read of `n` bytes now, or at the next period once this one's share is spent.
void hand_over(GRef<GTask> task, gssize n, bool share) {
  gint64 now = g_get_monotonic_time();
  if (now - slice_start >= kPeriodUs) slice_start = now;
  gint64 wait = !share || now - slice_start < kBudgetUs ? 0 : slice_start + kPeriodUs - now;
  if (wait <= 0) {
    // Returned in the iteration that made it, a task completes from an idle source at its
    // priority; returned later, at once.
    g_task_return_int(task.get(), n);
    return;
  }
  GSourcePtr src(g_timeout_source_new(static_cast<guint>((wait + 999) / 1000)));
  g_source_set_priority(src.get(), kBodyPriority);
  g_source_set_callback(src.get(), hand_over_later, new Later{std::move(task), n}, drop_later);
  g_source_attach(src.get(), g_main_context_get_thread_default());
}

gssize copy_out(PacedParts* self, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes.get(), &size));
  gsize n = self->pos < size ? MIN(count, size - self->pos) : 0;
  if (n) std::memcpy(buffer, data + self->pos, n);
  self->pos += n;
  return static_cast<gssize>(n);
}

gssize paced_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  PacedParts* self = self_of(stream);
  if (self->base) return g_input_stream_read(self->base.get(), buffer, count, cancellable, error);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  return copy_out(self, buffer, count);
}

// Takes over the task's reference that the read handed along.
void base_read_done(GObject* source, GAsyncResult* res, gpointer data) {
  GRef<GTask> task(G_TASK(data));
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &error);
  if (n < 0) {
    g_task_return_error(task.get(), error);  // takes the error
    return;
  }
  bool share = self_of(G_INPUT_STREAM(g_task_get_source_object(task.get())))->share;
  hand_over(std::move(task), n, share);
}

void paced_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                      GAsyncReadyCallback callback, gpointer data) {
  PacedParts* self = self_of(stream);
  GRef<GTask> task(g_task_new(stream, cancellable, callback, data));
  g_task_set_priority(task.get(), kBodyPriority);
  if (self->base) {
    // The base's own completion runs at this priority, and ours follows it directly.
    g_input_stream_read_async(self->base.get(), buffer, count, kBodyPriority, cancellable, base_read_done,
                              task.release());
    return;
  }
  if (g_task_return_error_if_cancelled(task.get())) return;
  gssize n = copy_out(self, buffer, count);
  hand_over(std::move(task), n, self->share);
}

gssize paced_read_finish(GInputStream*, GAsyncResult* res, GError** error) {
  return g_task_propagate_int(G_TASK(res), error);
}

gboolean paced_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
  PacedParts* self = self_of(stream);
  return self->base ? g_input_stream_close(self->base.get(), cancellable, error) : TRUE;
}

void paced_finalize(GObject* obj) {
  reinterpret_cast<PacedStream*>(obj)->parts.~PacedParts();
  G_OBJECT_CLASS(paced_stream_parent_class)->finalize(obj);
}

void paced_stream_class_init(PacedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = paced_finalize;
  GInputStreamClass* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = paced_read;
  in->read_async = paced_read_async;
  in->read_finish = paced_read_finish;
  in->close_fn = paced_close;
}

void paced_stream_init(PacedStream* self) { new (&self->parts) PacedParts(); }

}  // namespace

GInputStream* paced_stream_new_from_bytes(GBytes* bytes, bool share) {
  auto* s = static_cast<PacedStream*>(g_object_new(paced_stream_get_type(), nullptr));
  s->parts.bytes.reset(g_bytes_ref(bytes));
  s->parts.share = share;
  return G_INPUT_STREAM(s);
}

GInputStream* paced_stream_new_wrapping(GInputStream* base, bool share) {
  auto* s = static_cast<PacedStream*>(g_object_new(paced_stream_get_type(), nullptr));
  s->parts.base = g_ref_new(base);
  s->parts.share = share;
  return G_INPUT_STREAM(s);
}

}  // namespace mirelo::platform
