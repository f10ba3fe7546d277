#pragma once
// Images beside the documents: where a pasted image goes and under what name, how the Markdown
// refers to it, and which images of the asset folders no document refers to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_util.h"
#include "util/result.h"

namespace mirelo {

// The folder for images of an unsaved document: "Mirelo/assets" in the temporary folder when that
// is ours alone, else in the user's runtime folder. Created (0700) when missing.
Result<std::string> temp_image_folder();
// The folder an image of `doc` goes to, by "imageFolder" and "imageCustomDir" of `settings`.
// `temp_folder` is the answer for no document.
std::string image_folder_for(const std::optional<std::string>& doc, const json& settings,
                             const std::string& temp_folder);
// The cleaned stem of a proposed file name: at most 40 characters, letters, digits and "-" kept,
// anything else "_"; "image" when nothing is left.
std::string sanitize_image_stem(std::string_view name);
// ".ext" of a proposed name when its extension is 1 to 10 ASCII letters and digits, else ".png".
std::string image_extension(std::string_view name);
// Creates "<stem><ext>", or "<stem>-<n><ext>" for the first free n, never through a link and
// never over an existing entry, and writes the bytes. The path, or the system's error text.
Result<std::string> write_new_image(const std::string& folder, const std::string& stem, const std::string& ext,
                                    std::string_view bytes);
// An absolute path as a file URL (components percent-encoded); a relative one as its text.
std::string path_to_text(const std::string& path);
// What the Markdown writes for `saved`: the path relative to the document's folder with "/",
// or `path_to_text` when there is no document or no relative form.
std::string relative_image_src(const std::optional<std::string>& doc, const std::string& saved);

// The comparison key of a path: "." and ".." resolved in the text, lower case.
std::string path_compare_key(const std::string& path);
// The addresses of the images a document's text refers to, in text order.
std::vector<std::string> image_refs_of(std::string_view text);

struct UnusedImage {
  std::string path;
  uint64_t size = 0;
  // A document still holds the file's name (a reference by a path that no longer leads to it).
  bool named = false;
};
struct UnusedScan {
  std::vector<UnusedImage> images;
  // The walk stopped at its depth or file limit, so documents it never read may use some of them.
  bool truncated = false;
};
// The image files in the asset folders of the documents below `root` that none of them uses.
UnusedScan scan_unused_images(const std::string& root);

// Moves each path to the desktop trash; how many were moved. Nothing is ever deleted.
int trash_paths(const std::vector<std::string>& paths);

}  // namespace mirelo
