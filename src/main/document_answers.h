#pragma once
// The page's records of documents, built from what the document store did: the names the page
// reads are made here, at the command's edge, not in the store.
#include "fileio/document_store.h"
#include "util/json_util.h"

namespace mirelo {

// A DocRecord: the document as read; the bridge fills `baseUrl`.
json doc_record(const fileio::OpenedDocument& d);
// A save's answer: what was written, or the question the save stopped at.
json save_answer(const fileio::SaveOutcome& s);
// What a start opened: {docs, sessionDocs, active, refused}.
json start_record(const fileio::StartDocuments& s);

}  // namespace mirelo
