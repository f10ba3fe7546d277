#pragma once
#include <optional>
#include <string>
#include <vector>

namespace mirelo {

// The documents named on a command line: options and the program's own path are skipped, and a
// path counts when it names an existing Markdown or text file. Relative paths join `cwd`.
std::vector<std::string> collect_doc_args(const std::vector<std::string>& args, const std::string& cwd);

// What `--help` or `--version` (whichever comes first, before a "--") prints, or nothing when
// the command line asks for neither and the program is to start.
std::optional<std::string> info_option_text(const std::vector<std::string>& args, const std::string& version);

}  // namespace mirelo
