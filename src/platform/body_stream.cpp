// A GInputStream whose asynchronous reads complete below the priority of input and painting.
#include "platform/body_stream.h"

#include <cstring>

namespace mirelo::platform {

namespace {

struct PacedStream {
  GInputStream parent;
  GBytes* bytes;  // the body in memory, or
  GInputStream* base;  // the stream it reads
  gsize pos;
  bool share;
};

struct PacedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(PacedStream, paced_stream, G_TYPE_INPUT_STREAM)

PacedStream* self_of(GInputStream* s) { return reinterpret_cast<PacedStream*>(s); }

// WebKit passes every piece on to the web process, which takes longer over each than we do and
// handles the page's input in the same queue: handed over as fast as they come, the pieces
// queue up there ahead of a click. So pieces are handed over for part of every frame only.
constexpr gint64 kPeriodUs = 16000;
constexpr gint64 kBudgetUs = 5000;
gint64 slice_start = 0;  // of the current period; main thread only

struct Later {
  GTask* task;
  gssize n;
};

gboolean hand_over_later(gpointer p) {
  auto* later = static_cast<Later*>(p);
  g_task_return_int(later->task, later->n);
  return G_SOURCE_REMOVE;
}

// Also when the source goes unrun, so the task is never kept.
void drop_later(gpointer p) {
  auto* later = static_cast<Later*>(p);
  g_object_unref(later->task);
  delete later;
}

// Completes a read of `n` bytes now, or at the next period once this one's share is spent.
void hand_over(GTask* task, gssize n, bool share) {
  gint64 now = g_get_monotonic_time();
  if (now - slice_start >= kPeriodUs) slice_start = now;
  gint64 wait = !share || now - slice_start < kBudgetUs ? 0 : slice_start + kPeriodUs - now;
  if (wait <= 0) {
    // Returned in the iteration that made it, a task completes from an idle source at its
    // priority; returned later, at once.
    g_task_return_int(task, n);
    g_object_unref(task);
    return;
  }
  GSource* src = g_timeout_source_new(static_cast<guint>((wait + 999) / 1000));
  g_source_set_priority(src, kBodyPriority);
  g_source_set_callback(src, hand_over_later, new Later{task, n}, drop_later);
  g_source_attach(src, g_main_context_get_thread_default());
  g_source_unref(src);
}

gssize copy_out(PacedStream* self, void* buffer, gsize count) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes, &size));
  gsize n = self->pos < size ? MIN(count, size - self->pos) : 0;
  if (n) std::memcpy(buffer, data + self->pos, n);
  self->pos += n;
  return static_cast<gssize>(n);
}

gssize paced_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  PacedStream* self = self_of(stream);
  if (self->base) return g_input_stream_read(self->base, buffer, count, cancellable, error);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  return copy_out(self, buffer, count);
}

void base_read_done(GObject* source, GAsyncResult* res, gpointer data) {
  GTask* task = G_TASK(data);
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &error);
  if (n < 0) {
    g_task_return_error(task, error);
    g_object_unref(task);
    return;
  }
  hand_over(task, n, self_of(G_INPUT_STREAM(g_task_get_source_object(task)))->share);
}

void paced_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                      GAsyncReadyCallback callback, gpointer data) {
  PacedStream* self = self_of(stream);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, kBodyPriority);
  if (self->base) {
    // The base's own completion runs at this priority, and ours follows it directly.
    g_input_stream_read_async(self->base, buffer, count, kBodyPriority, cancellable, base_read_done, task);
    return;
  }
  if (g_task_return_error_if_cancelled(task)) {
    g_object_unref(task);
    return;
  }
  hand_over(task, copy_out(self, buffer, count), self->share);
}

gssize paced_read_finish(GInputStream*, GAsyncResult* res, GError** error) {
  return g_task_propagate_int(G_TASK(res), error);
}

gboolean paced_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
  PacedStream* self = self_of(stream);
  return self->base ? g_input_stream_close(self->base, cancellable, error) : TRUE;
}

void paced_finalize(GObject* obj) {
  PacedStream* self = reinterpret_cast<PacedStream*>(obj);
  if (self->bytes) g_bytes_unref(self->bytes);
  if (self->base) g_object_unref(self->base);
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

void paced_stream_init(PacedStream* self) {
  self->bytes = nullptr;
  self->base = nullptr;
  self->pos = 0;
  self->share = true;
}

}  // namespace

GInputStream* paced_stream_new_from_bytes(GBytes* bytes, bool share) {
  auto* s = static_cast<PacedStream*>(g_object_new(paced_stream_get_type(), nullptr));
  s->bytes = g_bytes_ref(bytes);
  s->share = share;
  return G_INPUT_STREAM(s);
}

GInputStream* paced_stream_new_wrapping(GInputStream* base, bool share) {
  auto* s = static_cast<PacedStream*>(g_object_new(paced_stream_get_type(), nullptr));
  s->base = G_INPUT_STREAM(g_object_ref(base));
  s->share = share;
  return G_INPUT_STREAM(s);
}

}  // namespace mirelo::platform
