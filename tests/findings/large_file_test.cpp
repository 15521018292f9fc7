// Every reader of a checkout's file stops at what it sends: the read_file tool at its
// cap, a line range at its last line, the whole-file review and the finding
// investigation at MAX_DIFF_CHARS. One file of 300 MB, most of it a hole that reads
// as NUL bytes on one line, checked for the text each reader sends and for the peak
// memory the read took.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "agent/tools.hpp"
#include "core/text.hpp"
#include "findings/explain.hpp"
#include "platform/temp_dir.hpp"
#include "review/fake_backend.hpp"
#include "review/file_review.hpp"
#include "support/peak_memory.hpp"

namespace zentrivo::findings {
namespace {

namespace fs = std::filesystem;
using review::testing::ScriptedBackend;

constexpr uint64_t kFileBytes = uint64_t{300} << 20;
constexpr uint64_t kHeadLines = 20000;  // numbered, more than MAX_DIFF_CHARS characters

class LargeFile : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef __linux__
    GTEST_SKIP() << "peak memory is read from /proc";
#endif
    fs::create_directories(root());
    std::string head;
    for (uint64_t n = 1; n <= kHeadLines; ++n) {
      const std::string line = "line " + std::to_string(n) + " \xC3\xA9";
      head += line + "\n";
      numbered_ += (n > 1 ? "\n" : "") + std::to_string(n) + ": " + line;
    }
    const fs::path big = root() / "big.sql";
    std::ofstream(big, std::ios::binary) << head;
    fs::resize_file(big, kFileBytes);  // a hole: NUL bytes, no line break
    std::ofstream(big, std::ios::binary | std::ios::app) << "\ntail\n";
  }
  fs::path root() const {
    return dir_.path() / "repo";
  }

  platform::TempDir dir_{"zentrivo-large-file"};
  std::string numbered_;  // the head's lines as the readers number them
  Config config_;
  ScriptedBackend backend_;
};

TEST_F(LargeFile, ReadersSendTheirCutAndHoldLittleMore) {
  const auto tools = agent::repo_tools(root(), {});
  auto read_file = [&](drevmoth::Json args) {
    args["path"] = "big.sql";
    auto result = tools.get("read_file")->call(args.dump());
    return std::get<drevmoth::ToolOutput>(result).content;
  };
  const std::string budget(text::take_chars(numbered_, config_.max_diff_chars));
  const std::string finding_reply =
      R"({"claim":"c","evidence":"e","affectedBehavior":"","uncertainty":"u",)"
      R"("suggestedVerification":"v","verdict":"inconclusive"})";
  const struct {
    const char* reader;
    std::function<std::string()> sent;
    std::string want;
  } cases[] = {
      {"read_file, whole", [&] { return read_file({}); },
       std::string(text::take_chars(numbered_, 6000))},
      {"read_file, two lines",
       [&] {
         return read_file({{"start", 2}, {"end", 3}});
       },
       "2: line 2 \xC3\xA9\n3: line 3 \xC3\xA9"},
      {"read_file, past the hole",
       [&] {
         return read_file({{"start", kHeadLines + 2}});
       },
       std::to_string(kHeadLines + 2) + ": tail"},
      {"review-file",
       [&] {
         backend_.answer(R"({"summary":"s","recommendation":"APPROVE","findings":[]})");
         review::review_file_local(config_, backend_, root(), "big.sql");
         return backend_.complete_calls.back().second;
       },
       "File: big.sql\n[NOTE: file truncated to the size limit \xE2\x80\x94 review what is "
       "shown]\n\n" +
           budget},
      {"explain-finding",
       [&] {
         backend_.answer(finding_reply);
         explain_finding(config_, backend_, root().string(),
                         {"big.sql", 1, "b", std::nullopt, std::nullopt}, std::nullopt);
         return backend_.complete_calls.back().second;
       },
       "## The finding\nFile: big.sql\nLine: 1\nSeverity: (none)\n\nb\n\n"
       "## The file as it is now\n" +
           budget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    std::string sent;
    const auto growth = test::peak_growth([&] { sent = c.sent(); });
    EXPECT_TRUE(sent == c.want) << "sent " << sent.size()
                                << " bytes: " << text::take_chars(sent, 200) << "…";
    if (!growth) GTEST_SKIP() << "this kernel keeps no resettable peak of resident memory";
    // The file is 300 MB; what a reader keeps is a few pieces and what it sends.
    EXPECT_LT(*growth, uint64_t{32} << 20) << "peak grew by " << (*growth >> 20) << " MiB";
  }
}

}  // namespace
}  // namespace zentrivo::findings
