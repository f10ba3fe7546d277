
#include "main/command_table.h"
#include "images/image_files.h"
#include "net/uploader.h"
#include "util/file_helpers.h"
#include "util/text_util.h"

namespace mirelo {

namespace {

json settings_copy(AppState& st) {
  return st.settings_store.with([](settings::SettingsStore& s) { return s.values; });
}

platform::Reply save_image(Ctx& c) {
  auto body = request_body_or_error(c.call);
  if (!body) return fail(body.failure());
  std::string name = request_header_str(c.call, "x-name");
  std::string doc_text = request_header_str(c.call, "x-doc");
  bool upload = request_header_str(c.call, "x-upload") == "1";
  // A relative document path would be taken against the working folder: read it as no document.
  std::optional<std::string> doc;
  if (!doc_text.empty() && doc_text[0] == '/') doc = doc_text;

  std::string temp;
  if (!doc) {
    auto t = temp_image_folder();
    if (!t) return fail(t.failure());
    temp = *t;
  }
  json snapshot;
  std::string folder;
  std::string mode;
  c.st.settings_store.with([&](settings::SettingsStore& s) {
    folder = image_folder_for(doc, s.values, temp);
    snapshot = s.values;
    mode = settings::setting<std::string>(s, "uploadMode");
  });
  if (int e = make_folders(folder)) return fail(os_error(e));

  auto path = write_new_image(folder, sanitize_image_stem(name), image_extension(name), *body);
  if (!path) return fail(path.failure());

  json out = json::object();
  out["local"] = utf8_lossy(*path);
  if (upload && mode != "off") {
    auto url = net::upload_image_file(*path, snapshot, settings::default_settings());
    if (url) {
      out["src"] = *url;
      out["uploaded"] = true;
      return ok_json(out);
    }
    out["error"] = url.error();
  }
  out["src"] = relative_image_src(doc, *path);
  return ok_json(out);
}

}  // namespace

void register_image_commands(CommandTable& t) {
  t.add("save_image", ThreadKind::Task, {arg::bytes({arg::text("x-name"), arg::path("x-doc").or_relative(), arg::text("x-upload")})}, save_image);

  t.add("upload_image", ThreadKind::Task, {arg::text("file")}, [](Ctx& c) {
    std::string file = c.args.text("file");
    bool skipped = false;
    auto url = net::upload_image_file(file, settings_copy(c.st), settings::default_settings(), &skipped);
    if (url) return ok_json(json{{"url", *url}});
    // A file that is no picture for upload is reported apart from a host's failure.
    json out = {{"error", url.error()}};
    if (skipped) out["skipped"] = true;
    return ok_json(out);
  });

  // On the ordered worker: the documents are read after the saves asked for before, so an image a
  // save has just put to use is never listed as unused.
  t.add("unused_images", ThreadKind::Ordered, {arg::text("root")}, [](Ctx& c) {
    UnusedScan scan = scan_unused_images(c.args.text("root"));
    json images = json::array();
    for (const auto& i : scan.images) {
      json one = json::object();
      one["path"] = i.path;
      one["size"] = i.size;
      one["named"] = i.named;
      images.push_back(std::move(one));
    }
    return ok_json(json{{"images", std::move(images)}, {"truncated", scan.truncated}});
  });

  t.add("trash_files", ThreadKind::Ordered, {arg::texts("files")}, [](Ctx& c) { return ok_json(trash_paths(c.args.texts("files"))); });
}

}  // namespace mirelo
