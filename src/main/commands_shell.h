#pragma once
#include <string>
#include <vector>

namespace mirelo {

// The documents named on a command line: options and the program's own path are skipped, and a
// path counts when it names an existing Markdown or text file. Relative paths join `cwd`.
std::vector<std::string> collect_doc_args(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace mirelo
