/*
 * Turns the page's HTML into a self-contained document or a PDF. Images are found by resolving
 * references against a base folder, while printing takes its layout from the settings and answers
 * later through a responder.
 */
#include <unistd.h>

#include "export/inline_images.h"
#include "main/command_table.h"
#include "workspace/refs.h"

namespace mirelo {

namespace {

platform::Reply inline_images_cmd(Ctx& c) {
  std::string html = c.args.text("html");
  std::optional<std::string> doc = c.args.text_or_null("docPath");
  auto resolve = [](std::string_view ref, const std::string& base) { return workspace::resolve_local_ref(ref, base); };
  return ok_json(json(exporting::inline_images(html, doc, resolve)));
}

// The paper and margin of the PDF settings; unknown values fall back to A4 and the standard margin.
platform::PdfJob pdf_layout(AppState& st) {
  platform::PdfJob job;
  st.settings_store.with([&](settings::SettingsStore& s) {
    std::string size = settings::setting<std::string>(s, "pdf.pageSize");
    // Any other size, such as "B5", leaves job.paper as PdfJob initialised it.
    if (size == "A3" || size == "A4" || size == "A5" || size == "Letter" || size == "Legal") job.paper = size;
    std::string margin = settings::setting<std::string>(s, "pdf.margin");
    // "none" gives 0 mm and "narrow" 10; everything else, a misspelt value included, gives 18.
    job.margin_mm = margin == "none" ? 0 : margin == "narrow" ? 10 : 18;
  });
  return job;
}

platform::Reply print_pdf_cmd(Ctx& c) {
  std::string html = c.args.text("html");
  std::string path = c.args.text("path");
  platform::PdfJob job = pdf_layout(c.st);
  job.html = std::move(html);
  job.out_path = path;
  platform::Responder respond = c.defer();
  // The callback holds its own copies of the responder and path, since it may run after this
  // function has returned. An empty error means success and answers with the path.
  c.app.print_pdf(std::move(job), [respond, path](std::string error) {
    respond(error.empty() ? ok_json(json(path)) : fail(std::move(error)));
  });
  return ok_null();
}

}  // namespace

void register_export_commands(CommandTable& t) {
  t.add("inline_images", ThreadKind::Blocking, {arg::text("html"), arg::text("docPath").or_null()}, inline_images_cmd);
  t.add("print_pdf", ThreadKind::Main, {arg::text("html"), arg::path("path").when_not_absolute(fail(ErrorCode::Refused, "路径无效"))},
        print_pdf_cmd);
}

}  // namespace mirelo
