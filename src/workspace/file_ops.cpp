/*
 * Carries out file commands on single entries and answers in JSON. `file_op` hands over to
 * `run_file_op`, which checks the operation and its paths before choosing the code that does the
 * work, and a failure comes back as an object with "error". Making, renaming and moving refuse a
 * taken name, and the low-level helpers return an errno value, 0 for success, that is turned into
 * an answer one level up. Renaming a document also takes its image folder along and has the
 * references in its text rewritten. The caller's `rewrite` and `moved` callbacks may be empty.
 */
#include "workspace/file_ops.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "util/fd.h"
#include "util/file_helpers.h"
#include "util/glib_handles.h"
#include "util/paths.h"
#include "util/text_util.h"
#include "workspace/folder_walk.h"
#include "workspace/unicode_text.h"

namespace mirelo::workspace {

namespace {

using Answer = Result<json>;

Error refusal(std::string text) { return err(ErrorCode::Refused, std::move(text)); }
json path_answer(const std::string& p) { return json{{"path", path_to_string(p)}}; }
Error exists_error(const std::string& name) {
  return err(ErrorCode::Exists, "\xE2\x80\x9C" + path_to_string(name) + "\xE2\x80\x9D 已存在");
}

// The file stem and extension as the standard library splits a name: ".x" has no extension,
// "a." has an empty one.
void split_name(const std::string& name, std::string& stem, std::optional<std::string>& ext) {
  ext.reset();
  stem = name;
  if (name.empty() || name == "..") return;
  // The last dot decides: "a.tar.gz" gives the stem "a.tar" and the extension "gz".
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return;
  stem = name.substr(0, dot);
  ext = name.substr(dot + 1);
}

// Components as the standard library compares paths: "a//b", "a/./b" and "a/b/" are one path.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  for (std::string_view c : split_nonempty(p, '/'))
    if (c != ".") out.push_back(c);
  return out;
}

bool same_path(const std::string& a, const std::string& b) {
  // The leading slash is compared apart, since "/a" and "a" have the same components. The
  // comparison is of text only: links and ".." are not resolved.
  bool abs_a = !a.empty() && a[0] == '/', abs_b = !b.empty() && b[0] == '/';
  return abs_a == abs_b && components(a) == components(b);
}

bool lexists(const std::string& p) {
  struct stat sb{};
  // `lstat` looks at a link itself, so a dangling link still counts as something at that path.
  return ::lstat(p.c_str(), &sb) == 0;
}

// Renames without replacing whatever is at the target; EEXIST when something is. File systems
// without the flag fall back to a look before the plain rename.
int rename_noreplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  // Only these codes lead to the fallback; any other, EEXIST included, is returned as it is.
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  if (lexists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Creates an empty file where nothing is, not even a dangling link.
int create_new_file(const std::string& path, mode_t mode = 0666) {
  // `O_CREAT` with `O_EXCL` tests and creates in one step, so two runs cannot both claim a name.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  return fd ? 0 : errno;
}

// The first free name among stem+ext, stem-1+ext, ...; each try claims the name at once.
template <class Claim>
std::pair<std::string, int> claim_free_name(const std::string& dir, const std::string& stem, const std::string& ext,
                                            Claim claim) {
  for (unsigned n = 0; n < 100000; ++n) {
    std::string name = n == 0 ? stem + ext : stem + "-" + std::to_string(n) + ext;
    std::string path = dir.empty() ? name : join_path(dir, name);
    int e = claim(path);
    // Success and every error but EEXIST end the search, so callers must test the code before they
    // use the path.
    if (e != EEXIST) return {path, e};
  }
  return {"", EEXIST};
}

Answer create_file(const std::string& a, const std::string& b) {
  std::string name = sanitize_file_name(b);
  // Only the default name is numbered when taken; a name that was given answers with
  // `exists_error` instead.
  if (name.empty()) {
    auto [path, e] = claim_free_name(a, "未命名", ".md", [](const std::string& p) { return create_new_file(p); });
    if (e) return os_error(e);
    return path_answer(path);
  }
  if (!is_markdown_name(name)) name += ".md";
  std::string target = join_path(a, name);
  int e = create_new_file(target);
  if (e == EEXIST) return exists_error(file_name_of(target));
  if (e) return os_error(e);
  return path_answer(target);
}

Answer create_folder(const std::string& a, const std::string& b) {
  std::string name = sanitize_file_name(b);
  if (name.empty()) name = "新建文件夹";
  std::string target = join_path(a, name);
  std::string shown = file_name_of(target);
  if (shown.empty()) shown = name;
  if (lexists(target)) return exists_error(shown);
  if (int e = make_folders(a)) return os_error(e);
  if (::mkdir(target.c_str(), 0777) != 0) {
    // The name may have been taken since the look above, and then gets the same answer.
    if (errno == EEXIST) return exists_error(shown);
    return os_error(errno);
  }
  return path_answer(target);
}

void carry_image_folder(const std::string& a, const std::string& moved, const RewriteDocument& rewrite) {
  std::string o = image_folder_name(file_name_of(a)), n = image_folder_name(file_name_of(moved));
  std::string old_dir = join_path(parent_of(a), o);
  std::string new_dir = join_path(parent_of(moved), n);
  // Also the way out when the document's name did not change, as both paths are then the same
  // folder. If something else holds the new place, text and folder are both left as they were.
  if (!is_folder(old_dir) || lexists(new_dir)) return;
  if (!rewrite) {
    (void)rename_noreplace(old_dir, new_dir);
    return;
  }
  // The text is rewritten first and the folder follows at once: rewriting after the folder moved
  // left a crash during the write (a flushed file) with every image reference broken.
  auto point = [](const std::string& from, const std::string& to) {
    return [from, to](const std::string& text) -> std::optional<std::string> {
      std::string out = rewrite_asset_refs(text, from, to);
      // `nullopt` tells the caller that the text has nothing to change.
      if (out == text) return std::nullopt;
      return out;
    };
  };
  rewrite(moved, point(o, n));
  // If the folder cannot follow, the references are turned back from `n` to `o` to match the
  // folder that stayed.
  if (rename_noreplace(old_dir, new_dir) != 0) rewrite(moved, point(n, o));
}

Answer rename_entry(const std::string& a, const std::string& b, const RewriteDocument& rewrite, const MovedEntry& moved) {
  std::string name = sanitize_file_name(b);
  if (name.empty()) return refusal("名称不能为空");
  if (file_name_of(a).empty()) return refusal(os_error_text(EINVAL));
  bool folder = is_folder(a);
  // A document given a name without a Markdown extension keeps its old one: "b" for "a.md" becomes
  // "b.md". If the old name had none, ".md" is added.
  if (!folder && !is_markdown_name(name)) {
    std::string stem;
    std::optional<std::string> ext;
    split_name(file_name_of(a), stem, ext);
    name += ext ? "." + path_to_string(*ext) : std::string(".md");
  }
  std::string target = join_path(parent_of(a), name);
  if (!same_path(target, a)) {
    struct stat tb{}, ab{};
    bool case_change = false;
    if (::lstat(target.c_str(), &tb) == 0) {
      // Where the file system ignores case, renaming "a.md" to "A.md" finds the entry itself at
      // the target. The same device and inode are not proof enough, since hard links share them,
      // so the paths must also be equal but for case.
      case_change = to_lower(path_to_string(target)) == to_lower(path_to_string(a)) && ::lstat(a.c_str(), &ab) == 0 &&
                    ab.st_dev == tb.st_dev && ab.st_ino == tb.st_ino;
      if (!case_change) return exists_error(name);
    }
    // A change of case needs the plain rename: the no-replace form would meet the entry itself and
    // answer EEXIST.
    int e = case_change ? (::rename(a.c_str(), target.c_str()) == 0 ? 0 : errno) : rename_noreplace(a, target);
    if (e == EEXIST) return exists_error(name);
    if (e) return os_error(e);
    if (moved) moved(a, target);
  }
  if (!folder) carry_image_folder(a, target, rewrite);
  return path_answer(target);
}

// The copy appears whole or not at all: a run killed while copying leaves no cut file.
int copy_file_new(const std::string& from, const std::string& to) {
  // `O_NONBLOCK` keeps a FIFO from holding up the open; the `S_ISREG` test then turns away
  // everything but regular files.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in) return errno;
  struct stat sb{};
  if (::fstat(in.get(), &sb) != 0) return errno;
  if (!S_ISREG(sb.st_mode)) return S_ISDIR(sb.st_mode) ? EISDIR : EINVAL;
  // Only permission bits are passed here. The `fchmod` after the last write asks for the full
  // mode, because the umask and the writing itself can clear bits.
  return write_file_new_with(to, sb.st_mode & 0777, [&](int out) {
    // Starts from the beginning each time, so a repeated run of this callback would still copy the
    // whole file.
    if (::lseek(in.get(), 0, SEEK_SET) < 0) return errno;
    std::string buf(1 << 16, '\0');
    for (;;) {
      ssize_t n = ::read(in.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      if (int e = write_all(out, std::string_view(buf.data(), static_cast<size_t>(n)))) return e;
    }
    ::fchmod(out, sb.st_mode & 07777);
    return 0;
  });
}

Answer duplicate(const std::string& a) {
  std::string stem;
  std::optional<std::string> ext;
  split_name(file_name_of(a), stem, ext);
  // The dot goes with the extension, so "a.md" is tried as "a 副本.md" and then "a 副本-1.md", and a
  // name without an extension gains no dot.
  std::string dot_ext = ext ? "." + *ext : "";
  // Only a taken name moves on to the next candidate; any other failure of the copy answers.
  auto [path, e] = claim_free_name(parent_of(a), stem + " 副本", dot_ext,
                                   [&](const std::string& p) { return copy_file_new(a, p); });
  if (e) return os_error(e);
  return path_answer(path);
}

Answer move_entry(const std::string& a, const std::string& b, const MovedEntry& moved) {
  std::string name = file_name_of(a);
  if (name.empty()) return refusal(os_error_text(EINVAL));
  std::string target = join_path(b, name);
  // Moving an entry to the folder it is already in succeeds with nothing done. This must precede
  // the look below, which would find the entry itself.
  if (same_path(target, a)) return path_answer(target);
  auto taken = [&] { return err(ErrorCode::Exists, "目标文件夹里已有 \xE2\x80\x9C" + path_to_string(name) + "\xE2\x80\x9D"); };
  if (lexists(target)) return taken();
  int e = rename_noreplace(a, target);
  // Something may have taken the name since the look above; the answer is the same.
  if (e == EEXIST) return taken();
  if (e) return os_error(e);
  if (moved) moved(a, target);
  return path_answer(target);
}

Answer trash(const std::string& a) {
  // GIO reads "x/.." as "x"'s folder: a path must name its own entry, as for rename and move.
  // The entry itself goes, so a link is trashed and never what it points to.
  if (file_name_of(a).empty()) return refusal(os_error_text(EINVAL));
  GRef<GFile> f(g_file_new_for_path(a.c_str()));
  GError* raw = nullptr;
  bool ok = g_file_trash(f.get(), nullptr, &raw);
  // Wrapped only after the call, because `raw` is null until `g_file_trash` reports an error
  // through it.
  GErrorPtr gerr(raw);
  if (ok) return json{{"ok", true}};
  return err(path_to_string(gerr && gerr->message ? gerr->message : "无法移到回收站"));
}

}  // namespace

Result<void> check_path_argument(const std::string& path, bool relative) {
  // File calls take C strings and stop at a NUL: "/a", NUL, "b" would act on "/a".
  if (path.find('\0') != std::string::npos) return refusal("路径里有空字符（NUL），已拒绝");
  if (relative) return {};
  if (path.empty() || path[0] != '/') return refusal("需要绝对路径：" + path_to_string(path));
  return {};
}

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Working byte by byte is sound for UTF-8, as the bytes of longer characters are all 0x80 or
  // above and match no case here.
  for (char c : name) {
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        out.push_back('_');
        break;
      default:
        out.push_back(c);
    }
  }
  // Trimming can leave an empty name, which the callers test for.
  return std::string(trim_space(out));
}

std::string rewrite_asset_refs(std::string_view text, const std::string& old_folder, const std::string& new_folder) {
  // A folder name is a reference only right after one of these. With "a.assets" renamed to
  // "b.assets", "(a.assets/x.png)" changes but "see a.assets/x.png" stays.
  static const std::string_view kLeads[] = {"(./", "(", "src=\"./", "src=\"", "src='./", "src='", "]: ./", "]: "};
  struct Needle {
    std::string from, to;
  };
  std::vector<Needle> needles{{old_folder + "/", new_folder + "/"}};
  std::string enc_old = percent_encode(old_folder, kKeepUri);
  // References may be percent-encoded: "my a/" is also sought as "my%20a/" and replaced in encoded
  // form. A name that encoding leaves alone needs no second needle.
  if (enc_old != old_folder) needles.push_back({enc_old + "/", percent_encode(new_folder, kKeepUri) + "/"});
  std::string out;
  size_t pos = 0, copied = 0;
  while (pos < text.size()) {
    size_t best = std::string_view::npos;
    const Needle* hit = nullptr;
    for (const auto& n : needles) {
      size_t p = text.find(n.from, pos);
      // `npos` is the largest value, so a needle that is not found never becomes the nearest.
      if (p < best) {
        best = p;
        hit = &n;
      }
    }
    if (!hit) break;
    bool led = false;
    for (auto lead : kLeads) {
      if (best >= lead.size() && text.substr(best - lead.size(), lead.size()) == lead) {
        led = true;
        break;
      }
    }
    if (!led) {
      // `copied` stays behind, so the text passed over goes out with the next piece.
      pos = best + 1;
      continue;
    }
    out.append(text.substr(copied, best - copied));
    out.append(hit->to);
    // The search goes on in the source after the match, so replaced text is never matched again,
    // even if the new name contains the old.
    pos = copied = best + hit->from.size();
  }
  out.append(text.substr(copied));
  return out;
}

Result<json> run_file_op(const std::string& op, const std::string& a, const std::string& b,
                         const RewriteDocument& rewrite, const MovedEntry& moved) {
  static const std::string_view kOps[] = {"create-file", "create-folder", "rename", "duplicate", "move", "trash", "exists"};
  bool known = false;
  for (auto k : kOps) known = known || op == k;
  if (!known) return refusal("未知操作");
  if (auto bad = check_path_argument(a); !bad) {
    // A path that fails the check simply does not exist for this operation; the others answer with
    // the refusal.
    if (op == "exists") return json{{"exists", false}};
    return bad.failure();
  }
  if (op == "create-file" || op == "create-folder" || op == "rename") {
    // Here `b` is a name and not a path, so only a NUL is refused. The call serves to fetch that
    // error, since its NUL test comes first.
    if (b.find('\0') != std::string::npos) return check_path_argument(b).failure();
  }
  if (op == "create-file") return create_file(a, b);
  if (op == "create-folder") return create_folder(a, b);
  if (op == "rename") return rename_entry(a, b, rewrite, moved);
  if (op == "duplicate") return duplicate(a);
  if (op == "move") {
    // For a move `b` is the receiving folder, so it must be an absolute path too.
    if (auto bad = check_path_argument(b); !bad) return bad.failure();
    return move_entry(a, b, moved);
  }
  if (op == "trash") return trash(a);
  struct stat sb{};
  // `stat` follows links, unlike `lexists`: a dangling link answers false here, yet its name is
  // taken for a rename.
  return json{{"exists", ::stat(a.c_str(), &sb) == 0}};
}

json file_op(const std::string& op, const std::string& a, const std::string& b, const RewriteDocument& rewrite,
            const MovedEntry& moved) {
  auto r = run_file_op(op, a, b, rewrite, moved);
  return r ? std::move(*r) : json{{"error", r.error()}};
}

}  // namespace mirelo::workspace
