#pragma once
// The sidebar's file operations: create, rename (carrying the document's image folder and its
// references along), duplicate, move, trash and exists. Nothing is ever overwritten.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_util.h"
#include "util/result.h"

namespace mirelo::workspace {

// New text for a document's text, or nothing when it stays as it is.
using EditText = std::function<std::optional<std::string>(const std::string& text)>;
// Reads a document, applies `edit` and writes it back in the document's own encoding, line
// ends and byte-order mark; failures are silent.
using RewriteDocument = std::function<void(const std::string& path, const EditText& edit)>;
// Told of each entry a rename or move put at a new path, before its document is rewritten.
using MovedEntry = std::function<void(const std::string& from, const std::string& to)>;

// The nine characters file names cannot hold become "_", then white space is trimmed.
std::string sanitize_file_name(std::string_view name);
// References to the image folder `old_folder` (as "(x/", "(./x/", src="x/, src='x/, "]: x/",
// plain and percent-encoded) pointed at `new_folder`.
std::string rewrite_asset_refs(std::string_view text, const std::string& old_folder, const std::string& new_folder);

// What an operation did ({path}, {ok: true} or {exists}), or why it did not.
Result<json> run_file_op(const std::string& op, const std::string& a, const std::string& b,
                         const RewriteDocument& rewrite, const MovedEntry& moved = {});
// The same as the page reads it: exactly one of {path}, {error}, {ok: true}, {exists}.
json file_op(const std::string& op, const std::string& a, const std::string& b, const RewriteDocument& rewrite,
            const MovedEntry& moved = {});

// An absolute path without NUL, as every path argument must be (one that may be `relative` only
// holds no NUL); refused otherwise.
Result<void> check_path_argument(const std::string& path, bool relative = false);

}  // namespace mirelo::workspace
