/*
 * Builds an error's chain of messages, outermost first, and renders it on one line or as a list of
 * causes. Text is blanked on its way into the chain, so the renderers join stored strings as they
 * are.
 */
#include "core/error.hpp"

#include <fmt/format.h>

#include <new>

#include "core/secrets.hpp"

namespace zentrivo {

Error::Error(std::string message) {
  chain_.push_back(secrets::blank(std::move(message)));
}

Error::Error(std::string message, std::vector<std::string> cause_chain) {
  chain_.reserve(cause_chain.size() + 1);
  chain_.push_back(secrets::blank(std::move(message)));
  for (auto& c : cause_chain) chain_.push_back(secrets::blank(std::move(c)));
}

void Error::add_context(std::string context) {
  chain_.insert(chain_.begin(), secrets::blank(std::move(context)));
}

std::string Error::full() const {
  std::string out;
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i) out += ": ";
    out += chain_[i];
  }
  return out;
}

namespace {
// Continuation lines of a multi-line cause line up under its first line.
std::string indent_continuations(std::string_view msg, std::string_view indent) {
  std::string out;
  for (size_t i = 0; i < msg.size(); ++i) {
    out += msg[i];
    if (msg[i] == '\n' && i + 1 < msg.size()) out += indent;
  }
  return out;
}
}  // namespace

std::string Error::render_chain() const {
  std::string out = chain_.front();
  if (chain_.size() == 1) return out;
  out += "\n\nCaused by:";
  if (chain_.size() == 2) {
    out += "\n    " + indent_continuations(chain_[1], "    ");
    return out;
  }
  for (size_t i = 1; i < chain_.size(); ++i) {
    // Causes count from 0; the number's five columns plus ": " make the seven spaces that indent
    // continuation lines.
    out += fmt::format("\n{:>5}: ", i - 1);
    out += indent_continuations(chain_[i], "       ");
  }
  return out;
}

void rethrow_with_context(std::string context) {
  try {
    // Rethrows the exception in flight so that the handlers below can sort it by type; with none
    // in flight this ends the program.
    throw;
  } catch (Error& e) {
    e.add_context(std::move(context));
    throw;
  } catch (const std::bad_alloc&) {
    // Passes unchanged, since wrapping it would allocate again.
    throw;
  } catch (const std::exception& e) {
    throw Error(std::move(context), {e.what()});
  }
}

}  // namespace zentrivo
