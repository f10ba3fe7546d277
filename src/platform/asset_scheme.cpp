// The asset scheme: any local file by its absolute path, with byte ranges for media, readable by
// our page only.
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <map>

#include "platform/body_stream.h"
#include "util/paths.h"
#include "platform/webapp_internal.h"

namespace mirelo::platform {

namespace {

struct ByteRange {
  gint64 start, end;  // inclusive
};

enum class RangeAsk { Whole, Part, Unsatisfiable };

// One range through libsoup's own reading of the header; a malformed header or several ranges
// are answered with the whole file.
RangeAsk requested_range(SoupMessageHeaders* h, gint64 size, ByteRange& out) {
  if (!h || size <= 0 || !soup_message_headers_get_one(h, "Range")) return RangeAsk::Whole;
  SoupRange* ranges = nullptr;
  int n = 0;
  // Without a length libsoup only checks the syntax.
  if (!soup_message_headers_get_ranges(h, 0, &ranges, &n)) return RangeAsk::Whole;
  soup_message_headers_free_ranges(h, ranges);
  if (n != 1) return RangeAsk::Whole;
  if (!soup_message_headers_get_ranges(h, size, &ranges, &n)) return RangeAsk::Unsatisfiable;
  out = {ranges[0].start, ranges[0].end};
  soup_message_headers_free_ranges(h, ranges);
  if (out.start < 0 || out.start > out.end || out.start >= size) return RangeAsk::Unsatisfiable;
  if (out.end >= size) out.end = size - 1;
  return RangeAsk::Part;
}

}  // namespace

void WebApp::Impl::on_asset_scheme(WebKitURISchemeRequest* req, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  std::string path = uri_path(webkit_uri_scheme_request_get_uri(req));
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  std::string file = uri_unescape(path);
  HeaderList cors = {{"Access-Control-Allow-Origin", kOrigin},
                     {"Accept-Ranges", "bytes"},
                     {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"}};
  GStatBuf sb;
  if (file.empty() || file[0] != '/' || g_stat(file.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
    finish(req, 404, "text/plain", "not found", cors);
    return;
  }
  gint64 size = sb.st_size;
  // Shown as missing: a picture of gigabytes would take the web process's memory with it.
  if (self->cfg.max_asset_bytes && static_cast<unsigned long long>(size) > self->cfg.max_asset_bytes) {
    finish(req, 413, "text/plain", "too large", cors);
    return;
  }
  ByteRange range{0, size - 1};
  RangeAsk ask = requested_range(webkit_uri_scheme_request_get_http_headers(req), size, range);
  if (ask == RangeAsk::Unsatisfiable) {
    cors.push_back({"Content-Range", "bytes */" + std::to_string(size)});
    finish(req, 416, "text/plain", "", cors);
    return;
  }
  bool ranged = ask == RangeAsk::Part;
  GRef<GFile> gf(g_file_new_for_path(file.c_str()));
  GRef<GFileInputStream> in(g_file_read(gf.get(), nullptr, nullptr));
  if (!in) {
    finish(req, 404, "text/plain", "not found", cors);
    return;
  }
  gint64 len = size == 0 ? 0 : range.end - range.start + 1;
  if (range.start > 0) g_seekable_seek(G_SEEKABLE(in.get()), range.start, G_SEEK_SET, nullptr, nullptr);
  GRef<GInputStream> stream(G_INPUT_STREAM(in.release()));
  if (ranged && range.end < size - 1) {
    // A bounded range is read whole so the answer holds exactly the bytes asked for.
    GBytesPtr bytes(g_input_stream_read_bytes(stream.get(), static_cast<gsize>(len), nullptr, nullptr));
    stream.reset(bytes ? g_memory_input_stream_new_from_bytes(bytes.get()) : g_memory_input_stream_new());
  }
  if (len >= static_cast<gint64>(kPacedFrom)) stream.reset(paced_stream_new_wrapping(stream.get(), request_view_shown(req)));
  GRef<WebKitURISchemeResponse> resp(webkit_uri_scheme_response_new(stream.get(), len));
  webkit_uri_scheme_response_set_status(resp.get(), ranged ? 206 : 200, nullptr);
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(out, "Content-Type", content_type_for(file).c_str());
  for (auto& [k, v] : cors) soup_message_headers_replace(out, k.c_str(), v.c_str());
  if (ranged) soup_message_headers_set_content_range(out, range.start, range.end, size);
  soup_message_headers_replace(out, "Content-Length", std::to_string(len).c_str());
  webkit_uri_scheme_response_set_http_headers(resp.get(), out);
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

}  // namespace mirelo::platform
