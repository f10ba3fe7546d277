#include "standin.h"
#include "net/uploader.h"
#include "settings/settings_store.h"
#include "../images/support.h"

using namespace img_test;
using mirelo::net::address_from_reply;
using mirelo::net::image_address;
using mirelo::net::upload_image_file;

namespace {

struct Outcome {
  std::string url, error;
};
Outcome upload(const std::string& file, const json& settings) {
  auto r = upload_image_file(file, settings, mirelo::settings::default_settings());
  return r ? Outcome{*r, ""} : Outcome{"", r.error()};
}

json custom(const std::string& url, json extra = json::object()) {
  extra["url"] = url;
  return json{{"uploadMode", "custom"}, {"customUpload", extra}};
}

}  // namespace

TEST(Uploader, PicGoReplies) {
  nettest::StandIn s;
  ASSERT_TRUE(s.ok());
  Folder f;
  put(f / "图 1.png", kPng);
  struct Case {
    std::string kind;
    std::string url, error;
  };
  const Case cases[] = {
      {"ok", s.base() + "/img/%E5%9B%BE%201.png", ""},
      {"ok500", "https://img.test/500.png", ""},  // the status is not looked at
      {"string-true", "", "PicGo 上传失败（请查看 PicGo 的日志）"},
      {"message", "", "PicGo 上传失败：额度不足"},
      {"notjson", "", "PicGo 上传失败（请查看 PicGo 的日志）"},
  };
  for (const auto& c : cases) {
    Outcome o = upload(f / "图 1.png", {{"uploadMode", "picgo"}, {"picgoUrl", s.base() + "/picgo/" + c.kind}});
    EXPECT_EQ(o.url, c.url) << c.kind;
    EXPECT_EQ(o.error, c.error) << c.kind;
  }
  json log = s.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["type"], "application/json");
  EXPECT_EQ(log[0]["list"], json::array({f / "图 1.png"}));

  const std::string refused = "连接不到 PicGo：请先打开 PicGo / PicList 并开启 Server（默认端口 36677）";
  EXPECT_EQ(upload(f / "图 1.png", {{"uploadMode", "picgo"}, {"picgoUrl", "http://127.0.0.1:9/upload"}}).error, refused);
  EXPECT_EQ(upload(f / "图 1.png", {{"uploadMode", "off"}}).error, "还没有设置图床，请在“偏好设置 → 图片”里选择上传方式");
  EXPECT_EQ(upload(f / "图 1.png", json::object()).error, "还没有设置图床，请在“偏好设置 → 图片”里选择上传方式");
}

TEST(Uploader, CustomEndpointReplies) {
  nettest::StandIn s;
  ASSERT_TRUE(s.ok());
  Folder f;
  put(f / "x.png", kPng + "png-bytes");
  const std::string none = "没能从返回结果中取到图片地址，请检查“图片地址字段”设置。返回内容：";
  struct Case {
    std::string kind;
    json extra;
    std::string url, error;
  };
  const Case cases[] = {
      {"data-url", json::object(), s.base() + "/img/x.png", ""},
      {"list", {{"urlPath", "data.list.0.src"}}, "https://cdn.test/first.png", ""},
      {"list", {{"urlPath", "data.list.+1.src"}}, "https://cdn.test/second.png", ""},
      {"list", {{"urlPath", "data.list.2.src"}}, "", none + R"({"data":{"list":[{"src":"https://cdn.test/first.png"},{"src":"https://cdn.test/second.png"}]}})"},
      {"numkey", {{"urlPath", "data.0"}}, "", none + R"({"data":{"0":"https://cdn.test/key.png"}})"},
      {"text", json::object(), "https://cdn.test/plain.png", ""},
      {"relative", {{"urlPrefix", "https://cdn.test"}}, "https://cdn.test/files/y.png", ""},
      {"relative", json::object(), "", none + R"({"data":{"url":"/files/y.png"}})"},
      {"data-url", {{"urlPrefix", "https://cdn.test/via?u="}}, "https://cdn.test/via?u=" + s.base() + "/img/x.png", ""},
      {"number", json::object(), "", none + R"({"data":{"url":42}})"},
  };
  for (const auto& c : cases) {
    Outcome o = upload(f / "x.png", custom(s.base() + "/custom/" + c.kind, c.extra));
    EXPECT_EQ(o.url, c.url) << c.kind << " " << c.extra;
    EXPECT_EQ(o.error, c.error) << c.kind << " " << c.extra;
  }

  // A 404 page: the status and the first 200 characters of the body.
  Outcome missing = upload(f / "x.png", custom(s.base() + "/custom/missing"));
  const std::string page = "<!doctype html><html><head><title>Not Found</title></head><body>";
  std::string first200 = page;
  for (size_t i = page.size(); i < 200; ++i) first200 += "页";
  EXPECT_EQ(missing.error, "上传接口返回 404：" + first200);

  // A body that is no text is told by its size, never shown as bytes.
  EXPECT_EQ(upload(f / "x.png", custom(s.base() + "/custom/binary")).error, "上传接口返回 502：（不是文本的内容，10 字节）");
  EXPECT_EQ(upload(f / "x.png", custom(s.base() + "/custom/binary?ok")).error, none + "（不是文本的内容，10 字节）");
}

TEST(Uploader, CustomRequestCarriesFieldsHeadersAndTheFileLast) {
  nettest::StandIn s;
  ASSERT_TRUE(s.ok());
  Folder f;
  put(f / "pic.AVIF", std::string("\0\0\0\x14" "ftypavif", 12) + "avif-bytes");
  json extra = {{"field", "image"}, {"formData", R"({"token": 5, "album": "blog", "flag": true})"},
                {"headers", R"({"X-Key": "k1", "X-Num": 7})"}};
  Outcome o = upload(f / "pic.AVIF", custom(s.base() + "/custom/data-url", extra));
  EXPECT_EQ(o.error, "");
  json log = s.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["parts"], json::parse(R"([
    {"name": "album", "value": "blog"}, {"name": "flag", "value": "true"}, {"name": "token", "value": "5"},
    {"name": "image", "filename": "pic.AVIF", "type": "application/octet-stream", "size": 22}])"));
  EXPECT_EQ(log[0]["headers"]["x-key"], "k1");
  EXPECT_EQ(log[0]["headers"]["x-num"], "7");

  // An array adds nothing; broken JSON stops before anything is sent.
  s.reset();
  EXPECT_EQ(upload(f / "pic.AVIF", custom(s.base() + "/custom/data-url", {{"formData", "[1, 2]"}})).error, "");
  EXPECT_EQ(s.log()[0]["parts"].size(), 1u);
  s.reset();
  EXPECT_EQ(upload(f / "pic.AVIF", custom(s.base() + "/custom/x", {{"formData", "{token"}})).error,
            "附加表单字段不是合法的 JSON");
  EXPECT_EQ(upload(f / "pic.AVIF", custom(s.base() + "/custom/x", {{"headers", "nope"}})).error, "请求头不是合法的 JSON");
  // Nested deeper than can be copied or written safely: refused, not a crash.
  const std::string deep = "{\"a\":" + std::string(300000, '[') + std::string(300000, ']') + "}";
  EXPECT_EQ(upload(f / "pic.AVIF", custom(s.base() + "/custom/x", {{"formData", deep}})).error, "附加表单字段不是合法的 JSON");
  // A line break in a header value never reaches the wire.
  Outcome split = upload(f / "pic.AVIF", custom(s.base() + "/custom/x", {{"headers", R"({"X-A": "1\r\nX-B: 2"})"}}));
  EXPECT_NE(split.error, "");
  EXPECT_EQ(s.log().size(), 0u);

  EXPECT_EQ(upload(f / "pic.AVIF", custom("")).error, "还没有填写自定义上传接口地址");
  EXPECT_EQ(upload(f / "pic.AVIF", {{"uploadMode", "custom"}, {"customUpload", "not an object"}}).error,
            "还没有填写自定义上传接口地址");
  EXPECT_NE(upload(f / "gone.png", custom(s.base() + "/custom/x")).error.find("(os error 2)"), std::string::npos);
}

// A form field left empty (or missing) in the settings is the settings' default, never an empty name.
TEST(Uploader, AnEmptyFieldIsTheSettingsDefault) {
  nettest::StandIn s;
  ASSERT_TRUE(s.ok());
  Folder f;
  put(f / "x.png", kPng + "png-bytes");
  const std::string field = mirelo::settings::default_settings()["customUpload"]["field"];
  ASSERT_FALSE(field.empty());
  for (const json& extra : {json{{"field", ""}}, json::object(), json{{"field", 7}}}) {
    s.reset();
    EXPECT_EQ(upload(f / "x.png", custom(s.base() + "/custom/data-url", extra)).error, "") << extra;
    json log = s.log();
    ASSERT_EQ(log.size(), 1u) << extra;
    EXPECT_EQ(log[0]["parts"].back()["name"], field) << extra;
  }
}

TEST(Uploader, ContentTypesAndReplyParsing) {
  using mirelo::net::upload_mime_type;
  const std::pair<const char*, const char*> types[] = {
      {"a.png", "image/png"},   {"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"},     {"a.gif", "image/gif"},
      {"a.webp", "image/webp"}, {"a.svg", "image/svg+xml"}, {"a.bmp", "image/bmp"},
      {"a.ico", "application/octet-stream"}, {"noext", "application/octet-stream"}, {"/d.png/x", "application/octet-stream"},
  };
  for (const auto& [p, t] : types) EXPECT_EQ(upload_mime_type(p), t) << p;

  EXPECT_EQ(*address_from_reply("  http://a/b.png\n", "", ""), "http://a/b.png");
  EXPECT_EQ(*address_from_reply(R"({"url": "https://x"})", "url", ""), "https://x");
  EXPECT_EQ(*address_from_reply(R"({"a": {"b": ["http://x"]}})", "..a..b.0.", ""), "http://x");
  EXPECT_FALSE(address_from_reply(R"({"a": [1]})", "a.18446744073709551616", ""));
  EXPECT_FALSE(address_from_reply("Http://upper", "", ""));  // the test is case-sensitive
}

TEST(Uploader, OnlyWebAddressesReachTheDocument) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"https://cdn.test/a.png", "https://cdn.test/a.png"},
      {"HTTP://cdn.test:8080/a.png?x=1#f", "HTTP://cdn.test:8080/a.png?x=1#f"},
      {"https://user@cdn.test/图.png", "https://user@cdn.test/图.png"},
      {"https://cdn.test/a(1)<b>\"c\"\\d.png?q=[1]", "https://cdn.test/a%281%29%3Cb%3E%22c%22%5Cd.png?q=[1]"},
      {"https://cdn.test/a b.png", std::nullopt},
      {"https://cdn.test/a.png\n", std::nullopt},
      {"https://cdn.test/a\tb", std::nullopt},
      {"https://cdn.test/a\x7f", std::nullopt},
      {"https://cdn.test/a\xc2\x85" "b", std::nullopt},      // a C1 line break
      {"https://cdn.test/a\xe3\x80\x80" "b", std::nullopt},  // ideographic space
      {"https://cdn.test/a\xff", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"data:image/png;base64,AAAA", std::nullopt},
      {"//cdn.test/a.png", std::nullopt},
      {"https://", std::nullopt},
      {"https:///a.png", std::nullopt},
      {"http://user@:80/a.png", std::nullopt},
      {"ftp://cdn.test/a.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_address(c.in), c.out) << c.in;

  // Through both uploaders: a hostile answer is a failure with its message, never an address.
  nettest::StandIn s;
  ASSERT_TRUE(s.ok());
  Folder f;
  put(f / "x.png", kPng);
  const std::string none = "没能从返回结果中取到图片地址，请检查“图片地址字段”设置。返回内容：";
  Outcome inject = upload(f / "x.png", custom(s.base() + "/custom/inject"));
  EXPECT_EQ(inject.url, "");
  EXPECT_EQ(inject.error.rfind(none + "http://127.0.0.1:9/a.png)\n\n<iframe", 0), 0u) << inject.error;
  Outcome odd = upload(f / "x.png", custom(s.base() + "/custom/odd-chars"));
  EXPECT_EQ(odd.url, "https://cdn.test/a%281%29%3Cb%3E%22c%22%5Cd.png?q=[1]");
  Outcome script = upload(f / "x.png", {{"uploadMode", "picgo"}, {"picgoUrl", s.base() + "/picgo/script"}});
  EXPECT_EQ(script.url, "");
  EXPECT_EQ(script.error, "PicGo 上传失败：返回的不是 http / https 图片地址（javascript:alert(document.domain)）");
  Outcome spaced = upload(f / "x.png", {{"uploadMode", "picgo"}, {"picgoUrl", s.base() + "/picgo/parens"}});
  EXPECT_EQ(spaced.error, "PicGo 上传失败：返回的不是 http / https 图片地址（https://img.test/a (1).png）");
}

TEST(Uploader, OnlyRegularPictureFilesLeaveTheMachine) {
  nettest::StandIn s;
  ASSERT_TRUE(s.ok());
  Folder f;
  put(f / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n");
  put(f / "key.png", "-----BEGIN OPENSSH PRIVATE KEY-----\n");  // a picture's name is not enough
  put(f / "a.png", kPng);
  put(f / "b.jpg", "\xff\xd8\xff\xe0" "JFIF");
  put(f / "c.gif", "GIF89a....");
  put(f / "d.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
  put(f / "e.svg", "\xef\xbb\xbf\n<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  put(f / "f.svg", "<html><body>no drawing here</body></html>");
  put(f / "big.png", kPng);
  ASSERT_EQ(::truncate((f / "big.png").c_str(), static_cast<off_t>(mirelo::net::kMaxUploadBytes) + 1), 0);
  std::filesystem::create_directory(f / "dir.png");
  ASSERT_EQ(::mkfifo((f / "pipe.png").c_str(), 0600), 0);
  const std::string not_picture = "不是图片文件，没有上传：", not_file = "不是普通文件，没有上传：";
  struct Case {
    std::string path, error;  // "" for sent
  } cases[] = {
      {f / "a.png", ""}, {f / "b.jpg", ""}, {f / "c.gif", ""}, {f / "d.webp", ""}, {f / "e.svg", ""},
      {f / "id_rsa", not_picture + "id_rsa"},
      {f / "key.png", not_picture + "key.png"},
      {f / "f.svg", not_picture + "f.svg"},
      {"/proc/self/environ", not_picture + "environ"},  // reports no size, yet has bytes
      {f / "big.png", "图片超过 50 MB，没有上传：big.png"},
      {"/dev/zero", not_file + "zero"},
      {f / "pipe.png", not_file + "pipe.png"},
      {f / "dir.png", not_file + "dir.png"},
  };
  for (const char* mode : {"custom", "picgo"}) {
    s.reset();
    json settings = mode == std::string("custom") ? custom(s.base() + "/custom/data-url")
                                                   : json{{"uploadMode", "picgo"}, {"picgoUrl", s.base() + "/picgo/ok"}};
    size_t sent = 0;
    for (const auto& c : cases) {
      bool skipped = false;
      auto r = upload_image_file(c.path, settings, mirelo::settings::default_settings(), &skipped);
      EXPECT_EQ(r ? "" : r.error(), c.error) << mode << " " << c.path;
      EXPECT_EQ(skipped, !c.error.empty()) << mode << " " << c.path;
      if (c.error.empty()) ++sent;
    }
    // The host heard only of the pictures.
    EXPECT_EQ(s.log().size(), sent) << mode;
  }
  // A file that cannot be opened is a failure, not a skip.
  bool skipped = true;
  EXPECT_FALSE(upload_image_file(f / "gone.png", custom(s.base() + "/custom/x"), mirelo::settings::default_settings(), &skipped));
  EXPECT_FALSE(skipped);
}

// A host whose answer never ends is read up to the bound and the upload fails with a message; a
// custom endpoint that takes the request and then says nothing is given up on at the idle limit
// (short here; libcurl judges the speed over its last seconds, so this still takes several).
TEST(Uploader, AnAnswerWithoutEndOrWithoutAByteEndsTheUpload) {
  nettest::StandIn s;
  ASSERT_TRUE(s.ok());
  Folder f;
  put(f / "x.png", kPng + "png-bytes");
  const json flood[] = {custom(s.base() + "/custom/flood"), {{"uploadMode", "picgo"}, {"picgoUrl", s.base() + "/custom/flood"}}};
  for (const json& settings : flood)
    EXPECT_EQ(upload(f / "x.png", settings).error, "图床的回答超过 4 MB，没有读完，上传没有完成") << settings;

  mirelo::net::UploadLimits quick;
  quick.idle_timeout_s = 1;
  auto r = upload_image_file(f / "x.png", custom(s.base() + "/custom/silent"), mirelo::settings::default_settings(), nullptr, quick);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "连接超时：请检查网络或代理");
  // PicGo is silent while it uploads to the user's host: only the whole upload's bound ends it.
  quick.total_timeout_s = 2;
  auto p = upload_image_file(f / "x.png", {{"uploadMode", "picgo"}, {"picgoUrl", s.base() + "/custom/silent"}},
                             mirelo::settings::default_settings(), nullptr, quick);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "连接超时：请检查网络或代理");
}
