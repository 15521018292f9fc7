// The four read-only repository tools an agentic review's explore model investigates
// a clone with: grep, read_file, list_dir and references, as typed tools of the
// loop component, registered together over one checkout. Every path goes through
// the checkout's resolution; a failed operation comes back as a result text
// beginning "Error: ", never as a tool failure. Called by the agentic review call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "drevmoth/tools.hpp"

namespace zentrivo::agent {

// The settings the tools read (GREP_CONTEXT, BLAST_MAX_REFS).
struct ToolOptions {
  bool grep_context = true;
  uint64_t blast_max_refs = 8;
};

// A registry with grep, read_file, list_dir and references over `root`.
drevmoth::ToolRegistry repo_tools(const std::filesystem::path& root, const ToolOptions& options);

// A result text cut to `max_chars` characters with no marker, or "Error: {message}"
// (the outermost message, never cut); is_error is false either way.
drevmoth::ToolOutput tool_output(const std::string& text, size_t max_chars);
drevmoth::ToolOutput tool_error_output(const std::exception& failure);

}  // namespace zentrivo::agent
