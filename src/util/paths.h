#pragma once
#include <string>
#include <string_view>

namespace mirelo {

// An absolute path as it is; a relative one joined to `cwd`.
std::string absolute_path_string(const std::string& path, const std::string& cwd);

// The path with "." segments, repeated separators and each ".." with the segment before it taken
// out, on the text alone (links are not followed): one document, one spelling. A ".." above the
// root stays at the root; a relative path keeps its leading "..".
std::string normal_path(const std::string& path);

// The folder part of a path, on the text alone: trailing separators are ignored, "/" and "/a"
// give "/", and a bare name (also "." or "..") gives "" (the current folder).
std::string parent_of(std::string_view path);

// The last component of a path, trailing separators ignored; "" for none, "." or "..".
std::string file_name_of(std::string_view path);

// `folder` + "/" + `name`, without doubling a trailing slash; an empty folder gives `name`.
std::string join_path(std::string_view folder, std::string_view name);

// True for an existing folder (a symbolic link to one counts); a path with a NUL is none.
bool is_folder(const std::string& path);

// The process's current working folder.
std::string current_dir();

// Names a Markdown or text document: "(?i)\.(md|markdown|mdown|mkd|txt)$".
bool is_markdown_name(const std::string& name);

// True for an existing regular file (a symbolic link to one counts).
bool is_regular_file(const std::string& path);

// The name of a document's own image folder: its name up to the last dot (a leading dot
// counts as part of it), then ".assets".
std::string image_folder_name(std::string_view doc_name);
// Whether a folder's name is that of a document's image folder (any letter case).
bool has_image_folder_suffix(std::string_view name);

// The content type of a file by its name's extension (any letter case); "application/octet-stream"
// for one not known.
std::string content_type_for(std::string_view path);

}  // namespace mirelo
