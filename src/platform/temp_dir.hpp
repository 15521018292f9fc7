// Temporary directories that clean up after themselves. Callers: the clone of a
// pull request's head (repo/clone) and the tests' scratch trees.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/interrupt.hpp"

namespace zentrivo::platform {

// A fresh directory under the system's temporary directory that only this user may
// enter (create_private_directory), removed with its contents when the owner goes
// away, and also when a stop (SIGINT, SIGTERM, Ctrl+C) ends the process meanwhile
// (platform/interrupt). Removing it never follows a link inside it (remove_tree).
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "zentrivo");
  // Removes the directory as the owner going away would, but says when something
  // stays: throws zentrivo::Error (remove_tree's). Either way nothing is tried again.
  void remove();
  // Quiet: an owner that must report a failure calls remove() first.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)), cover_(std::move(o.cover_)) {
    o.path_.clear();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  interrupt::Cover cover_;
};

}  // namespace zentrivo::platform
