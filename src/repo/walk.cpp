#include "repo/walk.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "platform/platform.hpp"
#include "repo/excludes.hpp"
#include "repo/ignore.hpp"

namespace zentrivo::repo {

namespace fs = std::filesystem;

namespace {

// git itself refuses pattern files above this size.
constexpr uint64_t kMaxIgnoreFileBytes = 100u << 20;

std::unique_ptr<IgnoreRules> load_rules(const fs::path& file) {
  std::string data;
  if (platform::read_regular_file(file, data, kMaxIgnoreFileBytes).status != platform::FileRead::Ok)
    return nullptr;
  auto rules = std::make_unique<IgnoreRules>(IgnoreRules::parse(data));
  if (rules->empty()) return nullptr;
  return rules;
}

// The rules of one git repository that are not in its tree: info/exclude and the
// user's global excludes file (repo_excludes finds them).
struct RepoRules {
  std::unique_ptr<IgnoreRules> exclude;
  std::shared_ptr<IgnoreRules> global;
};

// One directory's ignore rules, linked to its parent's. Immutable once made, so the
// threads that read directories ahead of the walk share them.
struct Level {
  std::shared_ptr<const Level> parent;
  std::string base;  // the directory's path with "/" separators, ending in "/"
  std::unique_ptr<IgnoreRules> ignore;
  std::unique_ptr<IgnoreRules> gitignore;
  std::unique_ptr<RepoRules> repo;  // set when the directory holds .git
  bool in_git = false;              // this directory or one above holds .git
};

IgnoreRules::Match decide(const Level* innermost, std::string_view full, bool is_dir) {
  using M = IgnoreRules::Match;
  for (const Level* l = innermost; l; l = l->parent.get()) {
    if (!l->ignore) continue;
    M m = l->ignore->match(full.substr(l->base.size()), is_dir);
    if (m != M::None) return m;
  }
  // git's own rules stop at the innermost repository: its .gitignore files from the
  // deepest up, then its info/exclude, then the global excludes.
  for (const Level* l = innermost; l; l = l->parent.get()) {
    const std::string_view rel = full.substr(l->base.size());
    if (l->gitignore) {
      M m = l->gitignore->match(rel, is_dir);
      if (m != M::None) return m;
    }
    if (l->repo) {
      if (l->repo->exclude) {
        M m = l->repo->exclude->match(rel, is_dir);
        if (m != M::None) return m;
      }
      return l->repo->global ? l->repo->global->match(rel, is_dir) : M::None;
    }
  }
  return M::None;
}

// The global excludes files met so far, read once each whatever the number of
// repositories naming them.
class GlobalExcludes {
 public:
  std::shared_ptr<IgnoreRules> get(const fs::path& file) {
    std::lock_guard lock(mu_);
    auto [it, fresh] = files_.try_emplace(file);
    if (fresh) it->second = load_rules(file);
    return it->second;
  }

 private:
  std::mutex mu_;
  std::map<fs::path, std::shared_ptr<IgnoreRules>> files_;
};

std::unique_ptr<RepoRules> repo_rules(const fs::path& dir, GlobalExcludes& globals) {
  auto rules = std::make_unique<RepoRules>();
  const GitExcludeFiles files = locate_git_excludes(dir);
  if (files.info_exclude) rules->exclude = load_rules(*files.info_exclude);
  if (files.global) rules->global = globals.get(*files.global);
  return rules;
}

struct ReadJob;

struct Child {
  std::string name;
  fs::path path;
  enum { File, Dir, Link } kind;
  std::shared_ptr<ReadJob> job;  // a kept directory's reading, set with its parent's
};

// A directory read and judged: its rules, and the entries they keep (".git" left
// out) in the order the directory yielded them.
struct Listing {
  std::shared_ptr<const Level> level;
  std::vector<Child> kept;
};

// One directory to read, by whichever thread gets to it first.
struct ReadJob {
  fs::path dir;
  std::string base;
  std::shared_ptr<const Level> parent;
  std::atomic<bool> started{false};
  std::promise<Listing> promise;
  std::future<Listing> result = promise.get_future();
};

std::shared_ptr<ReadJob> make_job(const fs::path& dir, std::string base,
                                  std::shared_ptr<const Level> parent) {
  auto job = std::make_shared<ReadJob>();
  job->dir = dir;
  job->base = std::move(base);
  job->parent = std::move(parent);
  return job;
}

Listing read_directory(const fs::path& dir, std::string base, std::shared_ptr<const Level> parent,
                       GlobalExcludes& globals) {
  std::vector<Child> children;
  bool has_git = false, has_ignore = false, has_gitignore = false;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().string();
    has_git |= name == ".git";
    has_ignore |= name == ".ignore";
    has_gitignore |= name == ".gitignore";
    if (!filter_git_entries(name)) continue;
    std::error_code type_ec;
    Child c{std::move(name), entry.path(), Child::File};
    if (entry.is_symlink(type_ec)) {
      c.kind = Child::Link;
    } else if (entry.is_directory(type_ec)) {
      c.kind = Child::Dir;
    }
    if (type_ec) continue;  // the entry vanished or cannot be examined
    children.push_back(std::move(c));
  }
  auto level = std::make_shared<Level>();
  level->parent = std::move(parent);
  level->base = std::move(base);
  if (has_git) level->repo = repo_rules(dir, globals);
  if (has_ignore) level->ignore = load_rules(dir / ".ignore");
  level->in_git = level->repo || (level->parent && level->parent->in_git);
  if (has_gitignore && level->in_git) level->gitignore = load_rules(dir / ".gitignore");
  Listing out;
  std::string full;
  for (Child& c : children) {
    full.assign(level->base);
    full += c.name;
    if (decide(level.get(), full, c.kind == Child::Dir) == IgnoreRules::Match::Ignore) continue;
    out.kept.push_back(std::move(c));
  }
  out.level = std::move(level);
  return out;
}

// Reads directories ahead of the walk on a few threads, each kept subdirectory
// queued as soon as its parent is judged: reading and judging directories is
// system-call and matching time that would otherwise all fall on the walking thread.
// Helpers take the most recently queued directory first, a parent's subdirectories
// in order, so they run ahead in the walk's own depth-first order. A directory
// nobody has started yet is taken back and read by the walker itself, which never
// takes the lock the helpers share.
class Reader {
 public:
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    work_.notify_all();
  }

  GlobalExcludes& globals() { return globals_; }

  Listing take(ReadJob& job) {
    if (!job.started.exchange(true)) return run(job);
    return job.result.get();
  }

 private:
  static constexpr size_t kThreads = 3;

  // Reads the directory and queues its kept subdirectories, the first one on top.
  Listing run(ReadJob& job) {
    Listing listing = read_directory(job.dir, std::move(job.base), std::move(job.parent), globals_);
    std::vector<std::shared_ptr<ReadJob>> subdirs;
    for (Child& c : listing.kept) {
      if (c.kind != Child::Dir) continue;
      c.job = make_job(c.path, listing.level->base + c.name + '/', listing.level);
      subdirs.push_back(c.job);
    }
    if (subdirs.empty()) return listing;
    size_t wake;
    {
      std::lock_guard lock(mu_);
      for (auto j = subdirs.rbegin(); j != subdirs.rend(); ++j) stack_.push_back(std::move(*j));
      const size_t want = std::min(stack_.size(), kThreads);
      while (pool_.size() < want) pool_.emplace_back([this] { help(); });
      wake = std::min(stack_.size(), idle_);
    }
    // Only helpers that wait and have work are woken: each wake-up is a system call.
    for (size_t k = 0; k < wake; ++k) work_.notify_one();
    return listing;
  }

  void help() {
    for (;;) {
      std::shared_ptr<ReadJob> job;
      {
        std::unique_lock lock(mu_);
        ++idle_;
        work_.wait(lock, [&] { return stop_ || !stack_.empty(); });
        --idle_;
        if (stop_) return;
        job = std::move(stack_.back());
        stack_.pop_back();
      }
      if (!job->started.exchange(true)) {
        try {
          job->promise.set_value(run(*job));
        } catch (...) {
          job->promise.set_exception(std::current_exception());
        }
      }
    }
  }

  GlobalExcludes globals_;
  std::mutex mu_;
  std::condition_variable work_;
  std::vector<std::shared_ptr<ReadJob>> stack_;  // to read, next on top
  size_t idle_ = 0;                              // helpers waiting for work
  bool stop_ = false;
  std::vector<std::jthread> pool_;  // last: joined first
};

// Walks the directories in depth-first order, handing out the entries their rules kept.
void walk(const fs::path& root, const std::function<void(const WalkEntry&)>& visit) {
  // The root's ancestors, outermost first: their .ignore files always count, their
  // .gitignore files from the enclosing repository's top down.
  std::vector<fs::path> ancestors;
  for (fs::path p = root; p.has_relative_path();) {
    p = p.parent_path();
    ancestors.push_back(p);
  }
  // `ancestors` runs from the root's parent outwards; levels go outermost first.
  std::optional<size_t> top;  // the innermost ancestor holding .git
  for (size_t i = 0; i < ancestors.size() && !top; ++i) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(ancestors[i] / ".git", ec))) top = i;
  }
  Reader reader;
  std::shared_ptr<const Level> chain;
  for (size_t i = ancestors.size(); i-- > 0;) {
    const fs::path& a = ancestors[i];
    auto level = std::make_shared<Level>();
    level->parent = chain;
    level->base = a.generic_string();
    if (!level->base.ends_with('/')) level->base += '/';
    level->ignore = load_rules(a / ".ignore");
    if (top && i == *top) level->repo = repo_rules(a, reader.globals());
    level->in_git = level->repo || (chain && chain->in_git);
    if (top && i <= *top) level->gitignore = load_rules(a / ".gitignore");
    chain = std::move(level);
  }

  std::string root_base = root.generic_string();
  if (!root_base.ends_with('/')) root_base += '/';
  const size_t root_len = root_base.size();
  struct Frame {
    Listing listing;
    size_t next = 0;
  };
  std::vector<Frame> frames;
  frames.push_back({reader.take(*make_job(root, root_base, std::move(chain)))});
  std::string full;
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next == frame.listing.kept.size()) {
      frames.pop_back();
      continue;
    }
    const Child& c = frame.listing.kept[frame.next++];
    if (c.kind == Child::Dir) {
      const std::shared_ptr<ReadJob> job = c.job;  // `c` does not outlive the next frame
      frames.push_back({reader.take(*job)});
      continue;
    }
    full.assign(frame.listing.level->base);
    full += c.name;
    const std::string_view rel = std::string_view(full).substr(root_len);
    visit(WalkEntry{c.kind == Child::Link ? WalkEntry::Kind::Symlink : WalkEntry::Kind::File,
                    c.path, rel});
  }
}

}  // namespace

bool filter_git_entries(std::string_view name) {
  if (name.size() != 4) return true;
  for (size_t i = 0; i < 4; ++i) {
    if (text::ascii_lower(name[i]) != ".git"[i]) return true;
  }
  return false;
}

void walk_search_tree(const fs::path& canonical_root,
                      const std::function<void(const WalkEntry&)>& visit) {
  walk(canonical_root, visit);
}

}  // namespace zentrivo::repo
