// The program's error: a message plus the chain of causes below it. Every layer
// adds a short context naming what it was doing; the top level prints the chain.
// Each message is stored with every known secret blanked (core/secrets), since a
// message may quote a server's reply wherever it is shown. Operations fail with an
// Error; the few failures that a caller must tell apart by kind are subclasses of it
// (NothingToReview, GateTripped, OutputClosed, ...), which keep their dynamic type
// while context is added, so always catch by reference and rethrow with `throw;`.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zentrivo {

class Error : public std::exception {
 public:
  explicit Error(std::string message);
  // `cause_chain` is outermost first; `message` goes on top of it.
  Error(std::string message, std::vector<std::string> cause_chain);

  // Outermost message only (the error's display form).
  const char* what() const noexcept override { return chain_.front().c_str(); }
  const std::string& message() const noexcept { return chain_.front(); }
  // Outermost first; never empty.
  const std::vector<std::string>& chain() const noexcept { return chain_; }
  // Every message joined by ": " (how warnings show an error on one line).
  std::string full() const;
  // "msg\n\nCaused by:\n    cause" / numbered causes: how the top level prints it.
  std::string render_chain() const;

  // Makes `context` the new outermost message; the old chain becomes its causes.
  void add_context(std::string context);

 private:
  std::vector<std::string> chain_;
};

// Converts whatever is in flight into an Error with `context` on top and rethrows.
// Use inside a catch block only.
[[noreturn]] void rethrow_with_context(std::string context);

// Runs `f`; an exception escaping it gains `context` as its outermost message.
template <class F>
decltype(auto) with_context(std::string_view context, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    rethrow_with_context(std::string(context));
  }
}

// Same, with the context built only on failure.
template <class F, class C>
requires std::is_invocable_r_v<std::string, C>
decltype(auto) with_context_lazy(C&& make_context, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (...) {
    rethrow_with_context(std::forward<C>(make_context)());
  }
}

}  // namespace zentrivo
