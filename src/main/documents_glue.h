#pragma once
#include "main/app_state.h"
#include "util/json_util.h"
#include "util/result.h"

namespace mirelo {

// Reads and decodes a document, records its text and puts it first in the recent list;
// answers its DocRecord.
Result<json> open_document(AppState& st, const std::string& path);

}  // namespace mirelo
