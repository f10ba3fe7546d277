#pragma once
#include <string>
#include <vector>

#include "fileio/history.h"
#include "fileio/text_codec.h"
#include "main/app_state.h"
#include "util/json_util.h"
#include "util/result.h"

namespace mirelo {

using fileio::kMaxOpenBytes;

// Reads and decodes a document, records its text and puts it first in the recent list;
// answers its DocRecord.
Result<json> open_document(AppState& st, const std::string& path);

struct SaveArgs {
  std::string file_path;
  std::string content;
  std::string encoding = "utf8";
  std::string eol = "lf";
  bool bom = false;
  bool manual = false;
  // The user agreed to the question a previous attempt answered with (a link swapped in, a
  // read-only file).
  bool confirmed = false;
};

// Writes the text in the document's own form, records it, stores history versions (with
// `clock` in place of the wall clock when given) and answers the SaveResult.
Result<json> save_document(AppState& st, const SaveArgs& args, const fileio::Clock& clock = {});

// The answer of `startup` for a command line (the program's path first) and working folder.
// `reload`: a page of this run loading again, which gets the session as it stood, whatever
// `restoreSession` says, and not the command line a second time.
json startup_result(AppState& st, const std::vector<std::string>& args, const std::string& cwd, bool reload = false);

// Drops the remembered texts of documents that are neither open (`open_paths`), nor watched, nor
// recorded since the previous call; only watched documents ever compare against them.
void forget_closed_documents(AppState& st, const std::vector<std::string>& open_paths);

}  // namespace mirelo
