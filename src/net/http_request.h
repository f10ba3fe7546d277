#pragma once
// The page's generic HTTP exchange: a request described as JSON, an answer framed as
// [4-byte big-endian length][JSON description][raw body].
#include <string>
#include <string_view>

#include "util/result.h"

namespace mirelo::net {

inline constexpr uint64_t kHttpRequestTimeoutS = 300;
// Larger answers are refused rather than held in memory.
inline constexpr size_t kMaxResponseBody = size_t{512} << 20;

// `description` is the decoded "x-req" text ({method, url, headers}). Fails only for JSON that
// does not parse or a method that is not a token; every network failure is framed as status 0.
Result<std::string> http_request(std::string_view description, std::string_view body,
                                 size_t max_body = kMaxResponseBody);

}  // namespace mirelo::net
