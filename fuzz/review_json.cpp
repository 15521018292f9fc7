// The strict review JSON reader, the chat reply reader, and the error description
// built from a failed read. A review read back from its own JSON must write the same.
#include "core/error.hpp"
#include "core/json.hpp"
#include "fuzz.hpp"
#include "llm/chat.hpp"
#include "llm/contract.hpp"

using namespace zentrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  try {
    llm::Review review = llm::parse_review(text);
    // Written as the program writes it (invalid UTF-8 replaced), read back, written
    // again: the same text.
    std::string again = json::compact(review.serialize());
    FUZZ_CHECK(json::compact(llm::parse_review(again).serialize()) == again);
  } catch (const llm::JsonError& e) {
    (void)llm::describe_json_error(e, text);
  }
  try {
    (void)llm::read_chat_res(text);
  } catch (const Error&) {
  }
  (void)llm::count_severity_keys(text);
  return 0;
}
