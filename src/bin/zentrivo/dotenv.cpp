#include "bin/zentrivo/dotenv.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/env.hpp"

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

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> parse_dotenv(
    std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  std::vector<std::pair<std::string, std::string>> vars;
  Scanner in(content);
  while (!in.done()) {
    in.skip_blanks();
    if (in.peek() == '#') in.skip_to_line_end();
    if (in.at_line_end()) {
      in.skip_line_end();
      continue;
    }
    std::string name = read_name(in);
    if (name == "export" && is_blank(in.peek())) {
      in.skip_blanks();
      if (in.peek() != '=') name = read_name(in);
    }
    if (name.empty()) return std::nullopt;
    in.skip_blanks();
    if (!in.consume("=")) return std::nullopt;
    in.skip_blanks();
    std::optional<std::string> value;
    if (in.consume("'")) {
      value = single_quoted(in);
      if (!value || !in.finish_line()) return std::nullopt;
    } else if (in.consume("\"")) {
      value = double_quoted(in);
      if (!value || !in.finish_line()) return std::nullopt;
    } else {
      value = bare(in);
    }
    // The environment cannot hold a NUL byte.
    if (value->find('\0') != std::string::npos) return std::nullopt;
    vars.emplace_back(std::move(name), std::move(*value));
  }
  return vars;
}

std::optional<fs::path> find_dotenv(const fs::path& start) {
  std::error_code ec;
  for (fs::path dir = start;; dir = dir.parent_path()) {
    fs::path candidate = dir / u8".env";
    if (fs::is_regular_file(candidate, ec)) return candidate;
    if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
  }
}

void load_dotenv() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return;
  auto path = find_dotenv(cwd);
  if (!path) return;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return;
  auto vars = parse_dotenv(content.str());
  if (!vars) return;
  for (const auto& [name, value] : *vars)
    if (!platform::get_env(name)) platform::set_env(name, value);
}

}  // namespace zentrivo::cli
