/*
 * Gives a model four read-only lookups over one repository clone: regex search, file reading,
 * directory listing and symbol references. repo_tools builds the tools and puts them in a
 * registry. On a call, the TypedTool adapter reads the JSON arguments against the tool's record()
 * and only then enters run(), which picks values out by field position. Each run() hands the work
 * to the repo or code::blast functions and shortens the text to a character cap. The tools keep no
 * state between calls beyond the shared root path and their construction settings.
 */
#include "agent/tools.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "code/blast.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "repo/access.hpp"
#include "repo/grep.hpp"

namespace zentrivo::agent {

namespace {

namespace fs = std::filesystem;
using drevmoth::ArgField;
using drevmoth::ArgRecord;
using drevmoth::ArgValues;
using drevmoth::ToolResult;

// Output caps in characters, as handed to tool_output. The larger one applies only when a grep
// shows context lines, since each match then takes up several lines.
constexpr size_t kCap = 6000;
constexpr size_t kCapWithContext = 12000;
constexpr uint64_t kMaxContext = 8;
constexpr size_t kShownSymlinks = 10;

// The clone's root, shared by the four tools of one registry.
using RepoHandle = std::shared_ptr<const fs::path>;

// Runs one repository operation; its failure becomes the "Error: " text.
template <class F>
drevmoth::ToolOutput guarded(size_t cap, F&& op) {
  // Both the operation and the shortening of its text run inside the try, before this returns, so
  // the callers' lambdas can safely capture locals and arguments by reference. Only exceptions
  // derived from std::exception are turned into text.
  try {
    return tool_output(op(), cap);
  } catch (const std::exception& e) {
    return tool_error_output(e);
  }
}

class GrepTool final : public drevmoth::TypedTool {
 public:
  GrepTool(RepoHandle repo, bool grep_context) : repo_(std::move(repo)), context_(grep_context) {}
  std::string name() const override { return "grep"; }
  std::string description() const override {
    return "Regex search across the repository. Returns `path:N: text` per match. Pass `context` "
           "(1-8) to also get that many lines either side of each match, shown as `path-N- "
           "text`; with context, fewer matches are returned. Sweep first WITHOUT context to see "
           "every site a pattern has, then re-grep WITH context on the ones you need to judge. "
           "Symlinks are not followed; any the search passed are listed after the matches as "
           "`path -> target`.";
  }
  const ArgRecord& record() const override {
    // Field order is a contract with run(): index 0 is the pattern, index 1 the context.
    // Reordering the fields without changing those indexes would read the wrong value. The record
    // is a function-local static, so the returned reference stays valid after the call.
    static const ArgRecord r{
        "GrepArgs",
        {{"pattern", ArgField::Type::Text, false, false,
          "Regex to search for across the repository."},
         {"context", ArgField::Type::U32, true, true,
          "Lines of surrounding code to show around each match (0-8, default 0).\n\nOmit it to "
          "sweep broadly and see every site a pattern has; set it when you\nneed to judge what a "
          "site actually DOES."}}};
    return r;
  }
  ToolResult run(const ArgValues& args) const override {
    // With context switched off at construction, a requested value is ignored and counts as 0.
    // Otherwise it is clamped rather than refused: a request for 20 becomes 8, which then selects
    // 20 matches and the 12000 cap, while an absent or zero context gives 50 matches and 6000.
    const uint64_t context = context_ ? std::min(args.number(1).value_or(0), kMaxContext) : 0;
    const uint64_t max_matches = context > 0 ? 20 : 50;
    const size_t cap = context > 0 ? kCapWithContext : kCap;
    return guarded(cap, [&] {
      repo::GrepHits hits = repo::grep(*repo_, args.text(0), max_matches, context);
      std::string out;
      for (size_t i = 0; i < hits.lines.size(); ++i) {
        if (i) out += '\n';
        out += hits.lines[i];
      }
      // Set before the symlink note is appended, so a search that found nothing still tells the
      // model which links it passed.
      if (hits.lines.empty()) out = "(no matches)";
      if (!hits.symlinks.empty()) {
        out +=
            "\n\nSymlinks not followed. An unmarked one points inside the repository, and its "
            "target is searched under its own path; one marked `not searched` was searched "
            "nowhere:";
        for (size_t i = 0; i < std::min(hits.symlinks.size(), kShownSymlinks); ++i)
          out += "\n  " + hits.symlinks[i];
        // With 13 symlinks, ten are listed and this line reports "3 more".
        if (hits.symlinks.size() > kShownSymlinks)
          out += fmt::format("\n  … and {} more", hits.symlinks.size() - kShownSymlinks);
      }
      return out;
    });
  }

 private:
  RepoHandle repo_;
  bool context_;
};

class ReadFileTool final : public drevmoth::TypedTool {
 public:
  explicit ReadFileTool(RepoHandle repo) : repo_(std::move(repo)) {}
  std::string name() const override { return "read_file"; }
  std::string description() const override {
    return "Read a file, optionally a 1-indexed inclusive line range.";
  }
  const ArgRecord& record() const override {
    static const ArgRecord r{
        "ReadFileArgs",
        {{"path", ArgField::Type::Text, false, false, "Path relative to the repository root."},
         {"start", ArgField::Type::Size, true, false, "1-indexed inclusive start line."},
         {"end", ArgField::Type::Size, true, false, "1-indexed inclusive end line."}}};
    return r;
  }
  ToolResult run(const ArgValues& args) const override {
    // The read stops at the cap, so a large file costs what the model is shown.
    return guarded(kCap, [&] {
      // An absent start or end is passed on as an empty optional, not as 0, leaving the meaning of
      // an open range to read_lines.
      return repo::read_lines(*repo_, args.text(0), args.number(1), args.number(2), kCap);
    });
  }

 private:
  RepoHandle repo_;
};

class ListDirTool final : public drevmoth::TypedTool {
 public:
  explicit ListDirTool(RepoHandle repo) : repo_(std::move(repo)) {}
  std::string name() const override { return "list_dir"; }
  std::string description() const override {
    return "List entries directly under a directory. Directories end with `/`; a symlink is "
           "shown with its target as `name -> target`.";
  }
  const ArgRecord& record() const override {
    static const ArgRecord r{"ListDirArgs",
                             {{"path", ArgField::Type::Text, false, false,
                               "Directory path relative to the repository root."}}};
    return r;
  }
  ToolResult run(const ArgValues& args) const override {
    return guarded(kCap, [&] {
      std::string out;
      for (const auto& entry : repo::list_dir(*repo_, args.text(0))) {
        // The separator goes in front of every entry after the first, so the text has no trailing
        // newline; a listing without entries gives empty text.
        if (!out.empty()) out += '\n';
        out += entry;
      }
      return out;
    });
  }

 private:
  RepoHandle repo_;
};

class ReferencesTool final : public drevmoth::TypedTool {
 public:
  ReferencesTool(RepoHandle repo, uint64_t max_refs) : repo_(std::move(repo)), max_(max_refs) {}
  std::string name() const override { return "references"; }
  std::string description() const override {
    return "Call sites of a symbol (function/method/class) across the repo, split into callers "
           "and tests. Prefer this over grep for finding who calls something.";
  }
  const ArgRecord& record() const override {
    static const ArgRecord r{"ReferencesArgs",
                             {{"symbol", ArgField::Type::Text, false, false,
                               "Symbol (function / method / class) name to find call sites for."}}};
    return r;
  }
  ToolResult run(const ArgValues& args) const override {
    // max_ limits the references asked for, and kCap separately limits the characters of the
    // rendered text.
    return tool_output(code::blast::render_references(*repo_, args.text(0), max_), kCap);
  }

 private:
  RepoHandle repo_;
  uint64_t max_;
};

}  // namespace

drevmoth::ToolOutput tool_output(const std::string& text, size_t max_chars) {
  return {std::string(text::take_chars(text, max_chars)), false};
}

drevmoth::ToolOutput tool_error_output(const std::exception& failure) {
  // The failure travels as ordinary output with is_error left false, so the "Error: " prefix in
  // the text is what marks it. The message is not shortened here.
  return {fmt::format("Error: {}", failure.what()), false};
}

drevmoth::ToolRegistry repo_tools(const fs::path& root, const ToolOptions& options) {
  // Copies the root once into shared ownership, so the tools stay usable after the caller's path
  // is gone and for as long as any of them is held.
  auto handle = std::make_shared<const fs::path>(root);
  drevmoth::ToolRegistry registry;
  registry.register_tool(std::make_shared<GrepTool>(handle, options.grep_context))
      .register_tool(std::make_shared<ReadFileTool>(handle))
      .register_tool(std::make_shared<ListDirTool>(handle))
      .register_tool(std::make_shared<ReferencesTool>(handle, options.blast_max_refs));
  return registry;
}

}  // namespace zentrivo::agent
