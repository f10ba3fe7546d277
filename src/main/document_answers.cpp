/*
 * Turns the document store's results into the JSON objects the page reads. start_record builds its
 * lists from doc_record, so a document looks the same whether it was opened singly, at start or
 * from the session.
 */
#include "main/document_answers.h"

namespace mirelo {

json doc_record(const fileio::OpenedDocument& d) {
  json rec = json::object();
  rec["path"] = d.path;
  rec["content"] = d.text.content;
  rec["encoding"] = d.text.encoding;
  rec["eol"] = d.text.eol;
  rec["bom"] = d.text.bom;
  rec["size"] = d.text.size;
  rec["mtime"] = d.mtime;
  rec["baseUrl"] = "";
  if (d.text.malformed) rec["malformed"] = true;
  return rec;
}

json save_answer(const fileio::SaveOutcome& s) {
  json out = json::object();
  // A question means the save stopped, so the answer carries no mtime or size, and a reader can
  // tell the two shapes apart by the "question" key.
  if (!s.question.empty()) {
    out["question"] = s.question;
    out["path"] = s.path;
    out["target"] = s.target;
    return out;
  }
  out["path"] = s.path;
  out["mtime"] = s.mtime;
  out["size"] = s.size;
  out["baseUrl"] = "";
  out["encoding"] = s.encoding;
  out["eol"] = s.eol;
  out["bom"] = s.bom;
  return out;
}

json start_record(const fileio::StartDocuments& s) {
  json docs = json::array();
  for (const auto& d : s.docs) docs.push_back(doc_record(d));
  json refused = json::array();
  for (const auto& why : s.refused) refused.push_back(why);
  json session = json::array();
  for (const auto& tab : s.session) {
    // A tab without a document still gets a record, with a null path and empty content, so the
    // session's tabs keep their number and order.
    json rec = tab.doc ? doc_record(*tab.doc) : json{{"path", nullptr}, {"content", ""}};
    if (tab.draft_id) rec["draftId"] = *tab.draft_id;
    if (tab.scroll_top) rec["scrollTop"] = *tab.scroll_top;
    session.push_back(std::move(rec));
  }
  json out = json::object();
  out["docs"] = std::move(docs);
  out["sessionDocs"] = std::move(session);
  out["active"] = s.active;
  out["refused"] = std::move(refused);
  return out;
}

}  // namespace mirelo
