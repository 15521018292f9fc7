// The way from model text to a review: the JSON object cut out of the reply, then
// read with one repair call and salvage of a cut-off reply. The first part is the
// model's reply, the second the repair call's answer (absent: the call fails).
#include "core/error.hpp"
#include "fuzz.hpp"
#include "llm/chat.hpp"

using namespace zentrivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split_parts(fuzz::as_text(data, size));
  std::string_view reply = parts[0];
  int calls = 0;
  llm::RepairCall repair = [&](std::string_view, std::string_view) {
    ++calls;
    if (parts.size() < 2) throw Error("repair call refused");
    return llm::Completion{.text = std::string(parts[1])};
  };
  (void)llm::extract_json_array(reply);
  auto candidate = llm::extract_json_object(reply);
  if (!candidate) return 0;
  try {
    (void)llm::parse_review_with_repair("fuzz", *candidate, repair);
  } catch (const Error&) {
  }
  FUZZ_CHECK(calls <= 1);
  return 0;
}
