// The code hosts' JSON answers read without a network: GitHub's Files API page and
// the diff rebuilt from it, GitLab's diffs page and its diff, Bitbucket's comment
// page and created-comment answer. Each body goes through every reader.
#include "core/error.hpp"
#include "fuzz.hpp"
#include "providers/bitbucket.hpp"
#include "providers/github.hpp"
#include "providers/gitlab.hpp"

using namespace zentrivo;
using namespace zentrivo::providers;

namespace {

template <class F>
void tolerate(F&& read) {
  try {
    read();
  } catch (const Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::as_text(data, size);
  // The rebuilt diffs under a bound the entries may pass, so a file left out for
  // size is written too.
  tolerate([&] {
    auto files = github::decode_files_page(body);
    github::FilesDiff diff(size / 2);
    diff.add(files);
    (void)diff.finish(size % 2 == 0);
  });
  tolerate([&] {
    auto entries = gitlab::decode_diffs_page(body);
    gitlab::EntriesDiff diff(size / 2);
    diff.add(entries);
    (void)diff.finish(size % 2 == 0);
  });
  tolerate([&] { (void)bitbucket::decode_comments_page(body); });
  tolerate([&] { (void)bitbucket::decode_created(body); });
  return 0;
}
