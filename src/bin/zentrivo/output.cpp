#include "bin/zentrivo/output.hpp"

#include <fmt/format.h>

#include <chrono>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace zentrivo::cli {

OutputSettings output_settings(const Args& args) {
  if (!args.command) return {!args.json && args.fail_on.empty(), args.json_out};
  if (const auto* local = std::get_if<LocalArgs>(&*args.command))
    return {local->human, local->json_out};
  if (const auto* pr = std::get_if<PrArgs>(&*args.command))
    return {pr->human && pr->fail_on.empty(), pr->json_out};
  return {};
}

void write_stdout(std::string_view text) {
  platform::write_stdout(text);
}
void write_stderr(std::string_view message) {
  // Errors quote hosts, servers and files; none of that may drive the terminal.
  try {
    platform::write_stderr(text::escape_controls(message));
  } catch (const Error&) {
    // Standard error is where a failure would be reported: there is nowhere left.
  }
}

namespace {

std::string rule_line() {
  std::string r;
  for (int i = 0; i < 60; ++i) r += "\xE2\x94\x80";  // U+2500
  return r;
}

// Nanoseconds since the Unix epoch as a decimal number; 0 before it.
std::string epoch_nanos() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return std::to_string(ns > 0 ? static_cast<unsigned long long>(ns) : 0ULL);
}

}  // namespace

void print_json(const json::Ordered& doc) {
  write_stdout(json::compact(doc) + "\n");
}

void print_human_review(const review::RunReviewOutput& out, bool local, bool dry_run,
                        bool post_failed) {
  std::string rule = rule_line();
  std::string s = "\n" + rule + "\n" + out.summary_markdown + "\n" + rule + "\n";
  if (dry_run || local) {
    if (!out.findings_detail.empty()) {
      s += fmt::format("\nAll {} finding(s), including inline-anchored:\n", out.findings);
      for (const auto& f : out.findings_detail) {
        std::string where = f.line ? fmt::format("{}:{}", f.file, *f.line) : f.file;
        std::string conf = f.confidence ? fmt::format(" [confidence {}]", *f.confidence) : "";
        s += fmt::format("\n  {} \xE2\x80\x94 {}{}\n  {}\n", f.severity, where, conf, f.body);
      }
    }
    if (!out.inline_detail.empty()) {
      s += fmt::format("\nInline comment(s) as they would post ({}):\n", out.inline_detail.size());
      for (const auto& c : out.inline_detail) {
        s += fmt::format("\n  \xE2\x94\x80\xE2\x94\x80 {}:{}\n", c.path, c.line);
        std::string_view body = c.body;
        while (!body.empty()) {
          size_t nl = body.find('\n');
          std::string_view line = body.substr(0, nl);
          if (line.ends_with('\r')) line.remove_suffix(1);
          s += fmt::format("  | {}\n", line);
          if (nl == std::string_view::npos) break;
          body.remove_prefix(nl + 1);
        }
      }
    }
  }
  std::string tokens = out.usage && out.usage->total_tokens
                           ? fmt::format(" \xC2\xB7 tokens: {}", *out.usage->total_tokens)
                           : "";
  s += fmt::format("\nmodel: {}{}\nfindings: {} ({} inline-anchored)\nrecommendation: {}\n",
                   out.model, tokens, out.findings, out.inline_posted, out.recommendation);
  std::string posted;
  if (out.posted && post_failed) {
    posted = "in part (the post failed after the host took some of it)";
  } else if (out.posted) {
    posted = out.comment_url ? *out.comment_url : "yes";
  } else {
    posted = local     ? "no (local review \xE2\x80\x94 nowhere to post)"
             : dry_run ? "no (dry-run)"
                       : "no (the post failed)";
  }
  s += fmt::format("posted: {}\n", posted);
  // The summary and bodies are the model's words: shown, never obeyed by the terminal.
  write_stdout(text::escape_controls(s));
}

void emit_review_output(const review::RunReviewOutput& out, bool readable, bool local, bool dry_run,
                        const std::optional<std::filesystem::path>& json_out, bool post_failed) {
  if (readable) {
    print_human_review(out, local, dry_run, post_failed);
  } else {
    print_json(out.serialize());
  }
  if (json_out) write_json_atomic(*json_out, out);
}

void write_json_atomic(const std::filesystem::path& target, const review::RunReviewOutput& out) {
  namespace fs = std::filesystem;
  const fs::path parent = platform::parent_to_create(target);
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw Error(fmt::format("creating {}", platform::path_to_utf8(parent)), {ec.message()});
  }
  std::string body = json::compact(out.serialize());
  // Through a symbolic link, the file it names is what gets replaced, from beside
  // itself, and the link stays: renamed onto the link, the result would take the
  // link's place; written through it, a reader could meet half a file.
  const platform::WriteTarget dest = platform::resolve_write_target(target);
  if (dest.info.kind == platform::PathInfo::Other) {
    // A device, a FIFO, /dev/fd/N from process substitution: what the user named is
    // written into, never replaced by a regular file. (A directory there makes the
    // rename below fail, which says so.)
    platform::write_into_existing(dest.path, body);
    return;
  }
  std::string name = dest.path.has_filename() ? platform::path_to_utf8(dest.path.filename()) : "";
  fs::path tmp = dest.path;
  tmp.replace_filename(platform::path_from_utf8(
      fmt::format("{}.{}.{}.tmp", name, platform::process_id(), epoch_nanos())));
  // Its errors already read "creating {tmp}", "writing {tmp}" and "renaming {tmp}
  // onto {target}" over the OS message; it is removed on any failure or interruption.
  platform::PendingFile pending(tmp);
  pending.write(body);
  // A result file kept private (0600) must not become readable by the rewrite.
  if (dest.info.kind == platform::PathInfo::Regular) pending.set_mode(dest.info.mode);
  pending.rename_onto(dest.path);
}

}  // namespace zentrivo::cli
