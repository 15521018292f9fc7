#include "bin/zentrivo/dotenv.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "config/repo_config.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace zentrivo::cli {

namespace {

namespace fs = std::filesystem;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '.';
}

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool done() const { return pos_ >= s_.size(); }
  char peek() const { return done() ? '\0' : s_[pos_]; }
  void skip_blanks() {
    while (!done() && is_blank(s_[pos_])) ++pos_;
  }
  bool at_line_end() const { return done() || peek() == '\n' || rest().starts_with("\r\n"); }
  void skip_line_end() {
    if (rest().starts_with("\r\n"))
      pos_ += 2;
    else if (peek() == '\n')
      ++pos_;
  }
  void skip_to_line_end() {
    while (!at_line_end()) ++pos_;
  }
  bool consume(std::string_view word) {
    if (!rest().starts_with(word)) return false;
    pos_ += word.size();
    return true;
  }
  char take() { return s_[pos_++]; }
  std::string_view rest() const { return s_.substr(pos_); }
  size_t pos() const { return pos_; }
  // The 1-based line holding byte `at`.
  size_t line_at(size_t at) const {
    return 1 +
           static_cast<size_t>(std::count(s_.begin(), s_.begin() + static_cast<long>(at), '\n'));
  }

  // After a value: blanks, then an optional comment, then the line's end.
  bool finish_line() {
    skip_blanks();
    if (peek() == '#') skip_to_line_end();
    if (!at_line_end()) return false;
    skip_line_end();
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

std::optional<std::string> single_quoted(Scanner& in) {
  std::string value;
  while (!in.done()) {
    char c = in.take();
    if (c == '\'') return value;
    value += c;
  }
  return std::nullopt;
}

// An unknown escape leaves the scanner just past it; an unterminated value, at the end.
std::optional<std::string> double_quoted(Scanner& in) {
  std::string value;
  while (!in.done()) {
    char c = in.take();
    if (c == '"') return value;
    if (c != '\\') {
      value += c;
      continue;
    }
    if (in.done()) return std::nullopt;
    switch (char e = in.take()) {
      case 'n':
        value += '\n';
        break;
      case 't':
        value += '\t';
        break;
      case 'r':
        value += '\r';
        break;
      case '"':
      case '\\':
      case '$':
        value += e;
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string read_name(Scanner& in) {
  std::string name;
  if (!is_name_start(in.peek())) return name;
  while (!in.done() && is_name_char(in.peek())) name += in.take();
  return name;
}

std::string bare(Scanner& in) {
  std::string value;
  while (!in.at_line_end()) {
    // A "#" opens a comment only after a blank, so `a#b` stays one value.
    if (in.peek() == '#' && !value.empty() && is_blank(value.back())) {
      in.skip_to_line_end();
      break;
    }
    value += in.take();
  }
  while (!value.empty() && is_blank(value.back())) value.pop_back();
  in.skip_line_end();
  return value;
}

// The variables that would have git answer for another repository than the one
// around the file (a hook's GIT_DIR, relative to the hook's directory), stop its
// search short of the ".git" found here, or read the pathspec other than as written.
const char* const kRepositoryVariables[] = {"GIT_DIR",
                                            "GIT_WORK_TREE",
                                            "GIT_INDEX_FILE",
                                            "GIT_COMMON_DIR",
                                            "GIT_OBJECT_DIRECTORY",
                                            "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                            "GIT_NAMESPACE",
                                            "GIT_CEILING_DIRECTORIES",
                                            "GIT_LITERAL_PATHSPECS",
                                            "GIT_GLOB_PATHSPECS",
                                            "GIT_NOGLOB_PATHSPECS",
                                            "GIT_ICASE_PATHSPECS"};

// git lists its index in well under a second even for the largest trees; past this
// something is wrong (a hung network mount), and start-up must not wait on it.
constexpr std::chrono::seconds kGitLimit{30};

// A ".git" (a directory, or a file in linked work trees and submodules) in `dir` or
// above. A directory that cannot be inspected counts as holding one: git decides.
bool may_be_in_work_tree(const fs::path& dir) {
  for (fs::path d = dir;; d = d.parent_path()) {
    std::error_code ec;
    if (fs::exists(d / u8".git", ec) || ec) return true;
    if (d == d.parent_path() || d.empty()) return false;
  }
}

// git's first line of complaint, safe for one log line.
std::string first_line(std::string_view err) {
  const std::string valid = text::lossy_utf8(err);
  std::string_view line = text::trim(valid);
  line = line.substr(0, line.find('\n'));
  constexpr size_t kShownChars = 200;
  return text::escape_controls(text::trim(text::take_chars(line, kShownChars)));
}

// The log escapes other control characters; a line feed would start a line of its own.
std::string shown(const fs::path& path) {
  return text::one_line(platform::path_to_utf8(path));
}

std::string_view what_it_is(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "it is a directory";
    case fs::file_type::fifo:
      return "it is a FIFO";
    case fs::file_type::block:
    case fs::file_type::character:
      return "it is a device";
    case fs::file_type::socket:
      return "it is a socket";
    default:
      return "it is not a regular file";
  }
}

}  // namespace

std::variant<DotenvVars, DotenvFault> parse_dotenv(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  DotenvVars vars;
  Scanner in(content);
  while (!in.done()) {
    in.skip_blanks();
    if (in.peek() == '#') in.skip_to_line_end();
    if (in.at_line_end()) {
      in.skip_line_end();
      continue;
    }
    const size_t setting_at = in.pos();
    auto fault = [&](size_t at, const char* why) { return DotenvFault{in.line_at(at), why}; };
    std::string name = read_name(in);
    if (name == "export" && is_blank(in.peek())) {
      in.skip_blanks();
      if (in.peek() != '=') name = read_name(in);
    }
    if (name.empty()) return fault(in.pos(), "expected a NAME=value setting");
    in.skip_blanks();
    if (!in.consume("=")) return fault(in.pos(), "expected a NAME=value setting");
    in.skip_blanks();
    std::optional<std::string> value;
    const size_t quote_at = in.pos();
    if (in.consume("'")) {
      value = single_quoted(in);
      if (!value) return fault(quote_at, "a quoted value that does not end");
      if (!in.finish_line()) return fault(in.pos(), "text after the closing quote");
    } else if (in.consume("\"")) {
      value = double_quoted(in);
      if (!value && in.done()) return fault(quote_at, "a quoted value that does not end");
      if (!value) return fault(in.pos() - 1, "an unknown escape sequence");
      if (!in.finish_line()) return fault(in.pos(), "text after the closing quote");
    } else {
      value = bare(in);
    }
    // The environment cannot hold a NUL byte.
    if (value->find('\0') != std::string::npos)
      return fault(setting_at, "a NUL byte, which no environment variable can hold");
    vars.emplace_back(std::move(name), std::move(*value));
  }
  return vars;
}

std::optional<fs::path> find_dotenv(const fs::path& start, std::vector<std::string>* skipped) {
  for (fs::path dir = start;; dir = dir.parent_path()) {
    fs::path candidate = dir / u8".env";
    std::error_code ec;
    const fs::file_status st = fs::status(candidate, ec);
    if (st.type() == fs::file_type::regular) return candidate;
    // Something stands there that is no file to read: a FIFO would hold start-up
    // until someone wrote to it, a device could feed it without end.
    if (skipped && fs::exists(st))
      skipped->push_back(
          fmt::format("not loading {}: {}", shown(candidate), what_it_is(st.type())));
    if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
  }
}

DotenvTracking dotenv_tracking(const fs::path& file) {
  using State = DotenvTracking::State;
  const fs::path dir = file.parent_path();
  if (!may_be_in_work_tree(dir)) return {};
  platform::ProcessOptions opts;
  opts.cwd = dir;
  opts.timeout = kGitLimit;
  // Our own walk crossed every file system boundary; git's must too, or a checkout
  // mounted inside another would read as none.
  opts.env_set = {{"GIT_DISCOVERY_ACROSS_FILESYSTEM", "1"}};
  for (const char* name : kRepositoryVariables) opts.env_unset.emplace_back(name);
  opts.discard_stdout = true;
  // Case-insensitive: on Windows and macOS a tracked ".ENV" is the file found as ".env".
  // No fsmonitor: a hook program named in the checkout's configuration must not run
  // at start-up.
  const std::vector<std::string> argv{
      "git", "-c", "core.fsmonitor=false", "ls-files", "--error-unmatch", "--", ":(icase).env"};
  platform::ProcessResult res;
  try {
    res = platform::run_process(argv, opts);
  } catch (const Error& e) {
    return {State::Unknown, "could not run git: " + first_line(e.full())};
  }
  if (res.timed_out)
    return {State::Unknown, fmt::format("git did not answer within {}s", kGitLimit.count())};
  if (res.exit_code == 0) return {State::Tracked, {}};
  // --error-unmatch: 1 for a path the index does not hold; 128 and the rest are
  // git's own failures (a repository it will not open, a broken index).
  if (res.exit_code == 1) return {};
  const std::string said = first_line(res.err);
  return {State::Unknown,
          said.empty() ? fmt::format("git ended with status {}", res.exit_code) : said};
}

std::vector<std::string> load_dotenv() {
  using State = DotenvTracking::State;
  std::vector<std::string> warnings;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return warnings;
  auto path = find_dotenv(cwd, &warnings);
  if (!path) return warnings;
  // Decided before anything is loaded: git runs in the environment as it was given.
  const DotenvTracking tracking = dotenv_tracking(*path);
  if (tracking.state == State::Tracked) {
    warnings.push_back(fmt::format(
        "not loading {}: git tracks it, and a repository's review settings belong in {}",
        shown(*path), config::FILE_NAME));
    return warnings;
  }
  if (tracking.state == State::Unknown) {
    warnings.push_back(fmt::format(
        "not loading {}: it is inside a git work tree and git could not tell whether it is "
        "tracked ({})",
        shown(*path), tracking.why));
    return warnings;
  }
  std::string content;
  const platform::FileRead read = platform::read_regular_file(*path, content, UINT64_MAX, true);
  if (read.status != platform::FileRead::Ok) {
    warnings.push_back(fmt::format("not loading {}: {}", shown(*path), read.error));
    return warnings;
  }
  auto parsed = parse_dotenv(content);
  if (const auto* fault = std::get_if<DotenvFault>(&parsed)) {
    warnings.push_back(
        fmt::format("not loading {}: line {} cannot be read ({}); none of its settings apply",
                    shown(*path), fault->line, fault->why));
    return warnings;
  }
  // All at once, and only what is not set yet: variables already set win, and of a
  // name the file sets twice its first value is the one that loads.
  platform::add_missing_env(std::get<DotenvVars>(parsed));
  return warnings;
}

}  // namespace zentrivo::cli
