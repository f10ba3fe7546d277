#pragma once
// The document list of the open folder: title, excerpt, date and size of each Markdown
// document, read from its first 4096 bytes only, newest first.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::workspace {

struct ArticleInfo {
  std::string path;
  std::string name;
  std::string title;
  std::string excerpt;
  uint64_t mtime = 0;
  uint64_t size = 0;
};

inline constexpr size_t kArticleLimit = 2000;
inline constexpr size_t kHeadBytes = 4096;

// Decodes bytes that are not UTF-8 (the document codec's GB18030 decoder).
using LegacyDecoder = std::function<std::string(std::string_view bytes)>;

// The head's bytes as text: UTF-8 as it is (a character cut off at the end dropped), anything
// else through `legacy`.
std::string decode_head(std::string_view bytes, const LegacyDecoder& legacy);

// Title and excerpt of a decoded head; `name` gives the fallback title.
void describe_head(std::string text, const std::string& name, std::string& title, std::string& excerpt);

// Every listed document of `dir`, newest first; empty when `dir` is not a folder.
std::vector<ArticleInfo> list_articles(const std::string& dir, const LegacyDecoder& legacy);

std::string articles_to_json(const std::vector<ArticleInfo>& list);

}  // namespace mirelo::workspace
