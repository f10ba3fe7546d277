#include "settings/settings_store.h"

namespace mirelo::settings {

using nlohmann::json;

json default_settings() {
  json custom_upload = {
      {"url", ""}, {"field", "file"}, {"headers", ""}, {"formData", ""}, {"urlPath", "data.url"}, {"urlPrefix", ""},
  };
  json pdf = {
      {"pageSize", "A4"}, {"margin", "default"}, {"pageNumbers", true}, {"outline", true}, {"header", false},
  };
  json ai = {
      {"provider", "deepseek"},
      {"baseUrl", "https://api.deepseek.com/v1"},
      {"model", "deepseek-chat"},
      {"temperature", 0.7},
      {"prompts", json::array()},
  };
  json sync = {
      {"provider", "off"}, {"url", ""},          {"username", ""},   {"remoteDir", "Mirelo"},
      {"endpoint", ""},    {"region", "auto"},   {"bucket", ""},     {"accessKey", ""},
      {"prefix", "Mirelo"}, {"virtualHost", false}, {"auto", false}, {"interval", 10},
  };
  // The hosted publishing service; without a credential its requests carry no Authorization.
  json hosted = {{"url", "https://www.norva.com/mirelo"}, {"token", ""}};
  json s = json::object();
  s["theme"] = "github";
  s["fontSize"] = 16;
  s["editorWidth"] = 860;
  s["fontFamily"] = "";
  s["lineHeight"] = 0;
  s["codeLineNumbers"] = false;
  s["autoSave"] = false;
  s["autoSaveDelay"] = 1500;
  s["restoreSession"] = true;
  s["hotExit"] = false;
  s["sidebar"] = true;
  s["sidebarTab"] = "files";
  s["fileView"] = "list";
  s["focusMode"] = false;
  s["typewriterMode"] = false;
  s["recent"] = json::array();
  s["lastFolder"] = nullptr;
  s["lastFile"] = nullptr;
  s["session"] = nullptr;
  s["imageFolder"] = "assets";
  s["imageCustomDir"] = "";
  s["imageCompress"] = "off";
  s["imageQuality"] = 0.85;
  s["imageMaxWidth"] = 1920;
  s["uploadMode"] = "off";
  s["uploadAuto"] = false;
  s["picgoUrl"] = "http://127.0.0.1:36677/upload";
  s["customUpload"] = std::move(custom_upload);
  s["pdf"] = std::move(pdf);
  s["exportTheme"] = "current";
  s["wechatTheme"] = "orange";
  s["wechatLinkFootnote"] = true;
  s["hosted"] = std::move(hosted);
  s["ai"] = std::move(ai);
  s["sync"] = std::move(sync);
  s["goals"] = json::object();
  s["customCSS"] = "";
  s["largeFileKB"] = 32;
  s["checkUpdate"] = true;
  s["skipVersion"] = "";
  s["recentColors"] = json::array();
  return s;
}

}  // namespace mirelo::settings
