#pragma once
// Uploads one local image to an image host: the local server of PicGo / PicList, or a custom
// multipart endpoint described in the settings. Every failure is a sentence for the user.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_util.h"
#include "util/result.h"

namespace mirelo::net {

inline constexpr uint64_t kUploadTimeoutS = 120;
// A custom endpoint that sends nothing for this long, having taken the request, is given up on.
inline constexpr long kUploadIdleTimeoutS = 30;
// An image host's answer is a short JSON or an address; more than this is read no further.
inline constexpr size_t kMaxUploadReply = size_t{4} << 20;
// Larger files are not sent to an image host.
inline constexpr uint64_t kMaxUploadBytes = 50u << 20;

// The member's text when it is a string, else "".
std::string object_str_or_empty(const json& obj, const char* key);
// The content type of the file part, by the lower-cased extension.
std::string upload_mime_type(std::string_view path);
// The image address in a 2xx reply of the custom endpoint: along the dotted `url_path` of a
// JSON body, else the trimmed body when it is an address; `prefix` goes in front.
Result<std::string> address_from_reply(std::string_view body, const std::string& url_path, const std::string& prefix);
// An image host's answer as the address written into a document: only an absolute http or
// https URL without white space or control characters counts; characters that would end a
// Markdown destination or an HTML attribute are percent-encoded. nullopt for anything else.
std::optional<std::string> image_address(std::string_view url);
// The bytes of a file that may go to an image host: a regular file, at most kMaxUploadBytes, whose
// first bytes are a picture's. Anything else is refused with a sentence naming the file, unread
// beyond what tells it apart.
Result<std::string> read_upload_image(const std::string& path);
// How long an upload may take and how much of the answer is read.
struct UploadLimits {
  uint64_t total_timeout_s = kUploadTimeoutS;
  long idle_timeout_s = kUploadIdleTimeoutS;
  size_t max_reply = kMaxUploadReply;
};
// Uploads the file with the uploader that `settings` (a copy of the settings object) chooses; an
// address or form field left empty there is the one of `defaults` (the settings' defaults).
// A file that read_upload_image refuses is never sent; `skipped` then reads true.
Result<std::string> upload_image_file(const std::string& path, const json& settings, const json& defaults,
                                      bool* skipped = nullptr, const UploadLimits& limits = {});

}  // namespace mirelo::net
