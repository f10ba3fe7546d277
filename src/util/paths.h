#pragma once
#include <string>

namespace mirelo {

// An absolute path as it is; a relative one joined to `cwd`.
std::string absolute_path_string(const std::string& path, const std::string& cwd);

// The path with "." segments, repeated separators and each ".." with the segment before it taken
// out, on the text alone (links are not followed): one document, one spelling. A ".." above the
// root stays at the root; a relative path keeps its leading "..".
std::string normal_path(const std::string& path);

// The process's current working folder.
std::string current_dir();

// Names a Markdown or text document: "(?i)\.(md|markdown|mdown|mkd|txt)$".
bool is_markdown_name(const std::string& name);

// True for an existing regular file (a symbolic link to one counts).
bool is_regular_file(const std::string& path);

}  // namespace mirelo
