#include "repo/walk.hpp"

#include <git2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/text.hpp"
#include "platform/platform.hpp"
#include "repo/ignore.hpp"

namespace zentrivo::repo {

namespace fs = std::filesystem;

namespace {

// git itself refuses pattern files above this size.
constexpr uint64_t kMaxIgnoreFileBytes = 100u << 20;

struct GitLib {
  GitLib() { git_libgit2_init(); }
  ~GitLib() { git_libgit2_shutdown(); }
};

struct RepoFree {
  void operator()(git_repository* r) const { git_repository_free(r); }
};
struct ConfigFree {
  void operator()(git_config* c) const { git_config_free(c); }
};
using RepoPtr = std::unique_ptr<git_repository, RepoFree>;
using ConfigPtr = std::unique_ptr<git_config, ConfigFree>;

struct Buf {
  git_buf buf = GIT_BUF_INIT;
  ~Buf() { git_buf_dispose(&buf); }
  std::string str() const { return buf.ptr ? std::string(buf.ptr, buf.size) : std::string(); }
};

std::optional<fs::path> config_path(git_config* cfg, const char* name) {
  Buf b;
  if (!cfg || git_config_get_path(&b.buf, cfg, name) != 0) return std::nullopt;
  return fs::path(b.str());
}

// Where git looks when core.excludesFile is not set.
std::optional<fs::path> default_global_excludes() {
  if (auto xdg = platform::get_env("XDG_CONFIG_HOME"); xdg && !xdg->empty())
    return fs::path(*xdg) / "git" / "ignore";
  if (auto home = platform::get_env("HOME"); home && !home->empty())
    return fs::path(*home) / ".config" / "git" / "ignore";
  return std::nullopt;
}

std::unique_ptr<IgnoreRules> load_rules(const fs::path& file) {
  std::string data;
  if (platform::read_regular_file(file, data, kMaxIgnoreFileBytes).status != platform::FileRead::Ok)
    return nullptr;
  auto rules = std::make_unique<IgnoreRules>(IgnoreRules::parse(data));
  if (rules->empty()) return nullptr;
  return rules;
}

// The rules of one git repository that are not in its tree: info/exclude and the
// user's global excludes file. libgit2 answers where they are (worktrees, gitdir files,
// core.excludesFile from every config level).
struct RepoRules {
  std::unique_ptr<IgnoreRules> exclude;
  std::shared_ptr<IgnoreRules> global;
};

struct Child {
  std::string name;
  fs::path path;
  enum { File, Dir, Link } kind;
  bool ignored = false;  // directories only: decided when the parent was entered
};

// One directory's entries (".git" left out) and which special entries it holds.
struct Listing {
  std::vector<Child> children;
  bool has_git = false, git_is_dir = false, has_ignore = false, has_gitignore = false;
};

Listing list_directory(const fs::path& dir) {
  Listing out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().string();
    if (name == ".git") {
      out.has_git = true;
      std::error_code type_ec;
      out.git_is_dir = !entry.is_symlink(type_ec) && entry.is_directory(type_ec);
    }
    out.has_ignore |= name == ".ignore";
    out.has_gitignore |= name == ".gitignore";
    if (!filter_git_entries(name)) continue;
    std::error_code type_ec;
    Child c{std::move(name), entry.path(), Child::File};
    if (entry.is_symlink(type_ec)) {
      c.kind = Child::Link;
    } else if (entry.is_directory(type_ec)) {
      c.kind = Child::Dir;
    }
    if (type_ec) continue;  // the entry vanished or cannot be examined
    out.children.push_back(std::move(c));
  }
  return out;
}

// Lists directories ahead of the walk on a few threads: reading directories is
// system-call time that would otherwise all fall on the walking thread. A listing
// nobody has started yet is taken back and done by the walker itself, so waiting
// on a long queue never costs more than listing inline.
class Prefetch {
 public:
  Prefetch() = default;
  Prefetch(const Prefetch&) = delete;
  Prefetch& operator=(const Prefetch&) = delete;
  ~Prefetch() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    work_.notify_all();
  }

  void ask(const fs::path& dir) {
    auto job = std::make_shared<Job>();
    job->dir = dir;
    job->result = job->task.get_future();
    {
      std::lock_guard lock(mu_);
      jobs_.emplace(dir.native(), job);
      queue_.push_back(job);
      if (pool_.size() < kThreads) pool_.emplace_back([this] { run(); });
    }
    work_.notify_one();
  }

  Listing take(const fs::path& dir) {
    std::shared_ptr<Job> job;
    {
      std::lock_guard lock(mu_);
      auto it = jobs_.find(dir.native());
      if (it != jobs_.end()) {
        job = std::move(it->second);
        jobs_.erase(it);
      }
    }
    if (!job) return list_directory(dir);
    if (!job->started.exchange(true)) return list_directory(dir);
    return job->result.get();
  }

 private:
  static constexpr size_t kThreads = 3;
  struct Job {
    fs::path dir;
    std::atomic<bool> started{false};
    std::packaged_task<Listing()> task{[this] { return list_directory(dir); }};
    std::future<Listing> result;
  };

  void run() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mu_);
        work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!job->started.exchange(true)) job->task();
    }
  }

  std::mutex mu_;
  std::condition_variable work_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::unordered_map<fs::path::string_type, std::shared_ptr<Job>>
      jobs_;  // by directory, until taken
  bool stop_ = false;
  std::vector<std::jthread> pool_;  // last: joined first
};

class Walker {
 public:
  explicit Walker(const std::function<void(const WalkEntry&)>& visit) : visit_(visit) {}

  void run(const fs::path& root);

 private:
  struct Level {
    std::string base;  // the directory's path with "/" separators, ending in "/"
    std::unique_ptr<IgnoreRules> ignore;
    std::unique_ptr<IgnoreRules> gitignore;
    std::unique_ptr<RepoRules> repo;  // set when the directory holds .git
  };
  struct Frame {
    std::vector<Child> children;
    size_t next = 0;
  };

  std::unique_ptr<RepoRules> repo_rules(const fs::path& dir, bool git_is_dir);
  bool in_git() const {
    for (const auto& l : levels_)
      if (l.repo) return true;
    return false;
  }
  // Reads `dir`, pushes its level (ignore files, repository) and its frame.
  void enter(const fs::path& dir, std::string base);
  IgnoreRules::Match decide(std::string_view full, bool is_dir) const;

  const std::function<void(const WalkEntry&)>& visit_;
  std::vector<Level> levels_;  // ancestors of the root, the root, then the open directories
  std::vector<Frame> frames_;  // one per open directory at or below the root
  std::map<fs::path, std::shared_ptr<IgnoreRules>> globals_;
  Prefetch prefetch_;  // last: its threads stop before the rest goes
};

std::unique_ptr<RepoRules> Walker::repo_rules(const fs::path& dir, bool git_is_dir) {
  static GitLib lib;
  auto rules = std::make_unique<RepoRules>();
  std::optional<fs::path> info, global;
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, dir.string().c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) ==
      0) {
    RepoPtr repo(raw);
    Buf b;
    if (git_repository_item_path(&b.buf, repo.get(), GIT_REPOSITORY_ITEM_INFO) == 0)
      info = fs::path(b.str());
    git_config* cfg = nullptr;
    if (git_repository_config_snapshot(&cfg, repo.get()) == 0) {
      ConfigPtr snap(cfg);
      global = config_path(snap.get(), "core.excludesfile");
    }
  } else {
    // Not openable (ownership, damage): git's plain layout and the user's own config.
    if (git_is_dir) info = dir / ".git" / "info";
    git_config* cfg = nullptr;
    if (git_config_open_default(&cfg) == 0) {
      ConfigPtr live(cfg);
      git_config* snap = nullptr;
      if (git_config_snapshot(&snap, live.get()) == 0) {
        ConfigPtr s(snap);
        global = config_path(s.get(), "core.excludesfile");
      }
    }
  }
  if (info) rules->exclude = load_rules(*info / "exclude");
  if (!global) global = default_global_excludes();
  if (global) {
    auto [it, fresh] = globals_.try_emplace(*global);
    if (fresh) it->second = load_rules(*global);
    rules->global = it->second;
  }
  return rules;
}

IgnoreRules::Match Walker::decide(std::string_view full, bool is_dir) const {
  using M = IgnoreRules::Match;
  for (auto l = levels_.rbegin(); l != levels_.rend(); ++l) {
    if (!l->ignore) continue;
    M m = l->ignore->match(full.substr(l->base.size()), is_dir);
    if (m != M::None) return m;
  }
  // git's own rules stop at the innermost repository: its .gitignore files from the
  // deepest up, then its info/exclude, then the global excludes.
  for (auto l = levels_.rbegin(); l != levels_.rend(); ++l) {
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

void Walker::enter(const fs::path& dir, std::string base) {
  Listing listing = prefetch_.take(dir);
  Frame frame;
  frame.children = std::move(listing.children);
  Level level;
  level.base = std::move(base);
  if (listing.has_git) level.repo = repo_rules(dir, listing.git_is_dir);
  if (listing.has_ignore) level.ignore = load_rules(dir / ".ignore");
  levels_.push_back(std::move(level));
  if (listing.has_gitignore && in_git()) levels_.back().gitignore = load_rules(dir / ".gitignore");
  // The subdirectories' fate is known now (the rules above them are all loaded), so
  // the kept ones are listed ahead while this directory's files are handed out.
  std::string full;
  for (Child& c : frame.children) {
    if (c.kind != Child::Dir) continue;
    full.assign(levels_.back().base);
    full += c.name;
    c.ignored = decide(full, true) == IgnoreRules::Match::Ignore;
    if (!c.ignored) prefetch_.ask(c.path);
  }
  frames_.push_back(std::move(frame));
}

void Walker::run(const fs::path& root) {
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
  for (size_t i = ancestors.size(); i-- > 0;) {
    const fs::path& a = ancestors[i];
    Level level;
    level.base = a.generic_string();
    if (!level.base.ends_with('/')) level.base += '/';
    level.ignore = load_rules(a / ".ignore");
    if (top && i == *top) {
      std::error_code ec;
      level.repo = repo_rules(a, fs::is_directory(fs::symlink_status(a / ".git", ec)));
    }
    if (top && i <= *top) level.gitignore = load_rules(a / ".gitignore");
    levels_.push_back(std::move(level));
  }

  std::string root_base = root.generic_string();
  if (!root_base.ends_with('/')) root_base += '/';
  const size_t root_len = root_base.size();
  enter(root, root_base);
  std::string full;
  while (!frames_.empty()) {
    Frame& frame = frames_.back();
    if (frame.next == frame.children.size()) {
      frames_.pop_back();
      levels_.pop_back();
      continue;
    }
    Child& c = frame.children[frame.next++];
    full.assign(levels_.back().base);
    full += c.name;
    const bool ignored =
        c.kind == Child::Dir ? c.ignored : decide(full, false) == IgnoreRules::Match::Ignore;
    if (ignored) continue;
    const std::string_view rel = std::string_view(full).substr(root_len);
    switch (c.kind) {
      case Child::Dir: {
        const fs::path dir = c.path;  // `frame` and `c` do not outlive the next frame
        enter(dir, full + '/');
        break;
      }
      case Child::Link:
        visit_(WalkEntry{WalkEntry::Kind::Symlink, c.path, rel});
        break;
      case Child::File:
        visit_(WalkEntry{WalkEntry::Kind::File, c.path, rel});
        break;
    }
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
  Walker(visit).run(canonical_root);
}

}  // namespace zentrivo::repo
