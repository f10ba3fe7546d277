// The layer's own operations the page may call: one table of name, argument reader and handler.
// Every argument is read by its typed reader before the handler runs.
#include <memory>
#include <utility>

#include "platform/webapp_internal.h"

namespace mirelo::platform {

namespace {

using Impl = WebApp::Impl;

// Handlers with no result to give still answer, with the JSON text null.
void answer_null(Responder& r) { r(Reply::json_text("null")); }

// Until the page calls this, emit_main only queues events. event_channel_ready sets page_ready and
// delivers the queue in order, and the reply follows.
void ready(Impl& m, NoArgs, Responder r) {
  m.event_channel_ready();
  answer_null(r);
}

void minimize(Impl& m, NoArgs, Responder r) {
  gtk_window_iconify(m.window);
  answer_null(r);
}

// The flag is not changed here: the window-state-event handler updates it once the window has
// really changed. The reply therefore means that the change was asked for, and is_maximized may
// still give the old state just after it.
void toggle_maximize(Impl& m, NoArgs, Responder r) {
  if (m.maximized) gtk_window_unmaximize(m.window);
  else gtk_window_maximize(m.window);
  answer_null(r);
}

// Takes the same request_close path as the window's delete-event handler; nothing here destroys
// the window.
void close(Impl& m, NoArgs, Responder r) {
  m.request_close();
  answer_null(r);
}

// GDK starts a move from a real button press, so this uses the button, root position and time that
// the view's button-press-event handler stored last. A maximized or fullscreen window stays put,
// and the page still gets null.
void start_dragging(Impl& m, NoArgs, Responder r) {
  if (!m.maximized && !m.fullscreen)
    gtk_window_begin_move_drag(m.window, m.press_button, static_cast<int>(m.press_x), static_cast<int>(m.press_y),
                               m.press_time);
  answer_null(r);
}

void start_resize_dragging(Impl& m, EdgeArgs a, Responder r) {
  static const std::pair<const char*, GdkWindowEdge> kEdges[] = {
      {"n", GDK_WINDOW_EDGE_NORTH},       {"s", GDK_WINDOW_EDGE_SOUTH},       {"e", GDK_WINDOW_EDGE_EAST},
      {"w", GDK_WINDOW_EDGE_WEST},        {"ne", GDK_WINDOW_EDGE_NORTH_EAST}, {"nw", GDK_WINDOW_EDGE_NORTH_WEST},
      {"se", GDK_WINDOW_EDGE_SOUTH_EAST}, {"sw", GDK_WINDOW_EDGE_SOUTH_WEST}};
  for (const auto& [name, edge] : kEdges) {
    // An edge name outside the table matches no row, so no resize starts and the answer is still
    // null. "ne", for example, passes over three rows and a fourth before it starts a north-east
    // drag.
    if (a.edge != name || m.maximized || m.fullscreen) continue;
    gtk_window_begin_resize_drag(m.window, edge, m.press_button, static_cast<int>(m.press_x),
                                 static_cast<int>(m.press_y), m.press_time);
  }
  answer_null(r);
}

void set_title(Impl& m, TitleArgs a, Responder r) {
  gtk_window_set_title(m.window, a.title.c_str());
  answer_null(r);
}

void set_fullscreen(Impl& m, FullscreenArgs a, Responder r) {
  if (a.on) gtk_window_fullscreen(m.window);
  else gtk_window_unfullscreen(m.window);
  answer_null(r);
}

void is_maximized(Impl& m, NoArgs, Responder r) { r(Reply::json_text(m.maximized ? "true" : "false")); }

void is_fullscreen(Impl& m, NoArgs, Responder r) { r(Reply::json_text(m.fullscreen ? "true" : "false")); }

// The responder is moved on, so answering is left to the dialog method.
void dialog_open(Impl& m, DialogArgs a, Responder r) { m.dialog_open(a, std::move(r)); }

void dialog_save(Impl& m, DialogArgs a, Responder r) { m.dialog_save(a, std::move(r)); }

void dialog_message(Impl& m, MessageArgs a, Responder r) { m.dialog_message(a, std::move(r)); }

void read_clipboard(Impl&, NoArgs, Responder r) {
  // GTK always calls back, with null text when there is none.
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer p) {
        // The callback may run after the handler has returned, so the responder travels as a heap
        // pointer and is deleted here after its one use. Bytes that are not valid UTF-8 are
        // replaced, since a strict dump would throw inside a GTK callback.
        Responder* rr = static_cast<Responder*>(p);
        (*rr)(Reply::json_text(text ? json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace)
                                    : "null"));
        delete rr;
      },
      hold(std::move(r)));
}

// The desktop clipboard's picture as PNG bytes, or null when it holds none. A PNG offered as
// such is passed on as it is; any other picture GTK can read is encoded as PNG.
void read_clipboard_image(Impl&, NoArgs, Responder r) {
  // The offered formats are asked for first, and they decide which second request is made. One
  // heap responder passes through these callbacks, and whichever callback answers must free it.
  gtk_clipboard_request_targets(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard* cb, GdkAtom* targets, gint n, gpointer p) {
        Responder* rr = static_cast<Responder*>(p);
        GdkAtom png = gdk_atom_intern_static_string("image/png");
        bool has_png = false;
        for (gint i = 0; targets && i < n; ++i) has_png = has_png || targets[i] == png;
        if (has_png) {
          // The responder now belongs to the inner callback, so this branch returns without
          // deleting it.
          gtk_clipboard_request_contents(cb, png, [](GtkClipboard*, GtkSelectionData* sd, gpointer q) {
            std::unique_ptr<Responder> r2(static_cast<Responder*>(q));
            // Missing selection data counts as length -1, which fails the test below just as an
            // empty or failed transfer does, and the page gets null.
            gint len = sd ? gtk_selection_data_get_length(sd) : -1;
            const guchar* data = sd ? gtk_selection_data_get_data(sd) : nullptr;
            if (len > 0 && data) (*r2)(Reply::bytes(std::string(reinterpret_cast<const char*>(data), len)));
            else (*r2)(Reply::json_text("null"));
          }, rr);
          return;
        }
        if (!targets || !gtk_targets_include_image(targets, n, FALSE)) {
          (*rr)(Reply::json_text("null"));
          delete rr;
          return;
        }
        gtk_clipboard_request_image(cb, [](GtkClipboard*, GdkPixbuf* pb, gpointer q) {
          std::unique_ptr<Responder> r2(static_cast<Responder*>(q));
          gchar* raw = nullptr;
          gsize len = 0;
          // With no picture the save is skipped, leaving raw null and len 0, so the null reply is
          // chosen.
          bool saved = pb && gdk_pixbuf_save_to_buffer(pb, &raw, &len, "png", nullptr, nullptr);
          GCharPtr buf(raw);
          if (saved && len) {
            (*r2)(Reply::bytes(std::string(buf.get(), len)));
          } else {
            (*r2)(Reply::json_text("null"));
          }
        }, rr);
      },
      hold(std::move(r)));
}

void write_clipboard(Impl&, TextArgs a, Responder r) {
  // The length is given in bytes, not characters: "é" in UTF-8 is passed as 2.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), a.text.c_str(), static_cast<gint>(a.text.size()));
  answer_null(r);
}

using Run = std::function<void(Impl&, const OpArgs&, Responder)>;

// One row of the table: run hides the handler's argument type, so rows of different types fit in
// one vector, and kinds describes those arguments for platform_op_kinds.
struct Op {
  const char* name;
  Run run;
  std::vector<OpArgKind> kinds;
};

// Binds an argument reader to its handler: the handler sees only arguments that were read.
template <class A>
Op op(const char* name, A (*read)(const OpArgs&), void (*handle)(Impl&, A, Responder)) {
  // read may throw OpArgError; the handler's body is then never entered. The responder given to
  // this lambda may already have been moved from by then, so the caller needs its own copy to
  // report the error.
  return Op{name, [read, handle](Impl& m, const OpArgs& args, Responder r) { handle(m, read(args), std::move(r)); },
            arg_kinds<A>()};
}

// Built on the first call and shared afterwards by dispatch and both listing functions, so a new
// row shows up in all three.
const std::vector<Op>& op_table() {
  static const std::vector<Op> table = {
      op("plugin:event|ready", read_no_args, ready),
      op("plugin:window|minimize", read_no_args, minimize),
      op("plugin:window|toggle_maximize", read_no_args, toggle_maximize),
      op("plugin:window|close", read_no_args, close),
      op("plugin:window|start_dragging", read_no_args, start_dragging),
      op("plugin:window|start_resize_dragging", read_edge_args, start_resize_dragging),
      op("plugin:window|set_title", read_title_args, set_title),
      op("plugin:window|set_fullscreen", read_fullscreen_args, set_fullscreen),
      op("plugin:window|is_maximized", read_no_args, is_maximized),
      op("plugin:window|is_fullscreen", read_no_args, is_fullscreen),
      op("plugin:dialog|open", read_dialog_args, dialog_open),
      op("plugin:dialog|save", read_dialog_args, dialog_save),
      op("plugin:dialog|message", read_message_args, dialog_message),
      op("plugin:clipboard|read_text", read_no_args, read_clipboard),
      op("plugin:clipboard|read_image", read_no_args, read_clipboard_image),
      op("plugin:clipboard|write_text", read_text_args, write_clipboard),
  };
  return table;
}

}  // namespace

std::vector<std::string> platform_op_names() {
  std::vector<std::string> out;
  for (const Op& o : op_table()) out.emplace_back(o.name);
  return out;
}

std::vector<std::pair<std::string, std::vector<OpArgKind>>> platform_op_kinds() {
  std::vector<std::pair<std::string, std::vector<OpArgKind>>> out;
  for (const Op& o : op_table()) out.emplace_back(o.name, o.kinds);
  return out;
}

// Looks the name up by exact match and answers unknown names with an error: "plugin:window|hide"
// gives "plugin:window|hide not allowed".
void WebApp::Impl::platform_op(Call& call, Responder respond) {
  for (const Op& o : op_table()) {
    if (call.name != o.name) continue;
    try {
      // Built inside the try, so an OpArgError from parsing is answered like one from a reader.
      OpArgs args(call.name, call.raw, call.body);
      // respond is copied, not moved, because the catch below still needs a working one.
      o.run(*this, args, respond);
    } catch (const OpArgError& e) {
      respond(Reply::error(e.text));
    }
    return;
  }
  respond(Reply::error(call.name + " not allowed"));
}

}  // namespace mirelo::platform
