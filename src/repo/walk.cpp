#include "repo/walk.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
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

// A directory read and judged: its rules, and the entries they keep (".git" left
// out) in the order the directory yielded them.
struct Listing {
  std::shared_ptr<const Level> level;
  std::vector<platform::DirEntry> kept;
};

Listing read_directory(const fs::path& dir, std::string base, std::shared_ptr<const Level> parent,
                       GlobalExcludes& globals) {
  std::vector<platform::DirEntry> entries = platform::list_directory(dir);
  bool has_git = false, has_ignore = false, has_gitignore = false;
  for (const platform::DirEntry& e : entries) {
    has_git |= e.name == ".git";
    has_ignore |= e.name == ".ignore";
    has_gitignore |= e.name == ".gitignore";
  }
  auto level = std::make_shared<Level>();
  level->parent = std::move(parent);
  level->base = std::move(base);
  if (has_git) level->repo = repo_rules(dir, globals);
  if (has_ignore) level->ignore = load_rules(dir / u8".ignore");
  level->in_git = level->repo || (level->parent && level->parent->in_git);
  if (has_gitignore && level->in_git) level->gitignore = load_rules(dir / u8".gitignore");
  Listing out;
  std::string full;
  for (platform::DirEntry& e : entries) {
    if (!filter_git_entries(e.name)) continue;
    full.assign(level->base);
    full += e.name;
    const bool is_dir = e.kind == platform::DirEntry::Directory;
    if (decide(level.get(), full, is_dir) == IgnoreRules::Match::Ignore) continue;
    out.kept.push_back(std::move(e));
  }
  out.level = std::move(level);
  return out;
}

// The levels of the root's ancestors, outermost first: their .ignore files always
// count, their .gitignore files from the enclosing repository's top down.
std::shared_ptr<const Level> ancestor_levels(const fs::path& root, GlobalExcludes& globals) {
  std::vector<fs::path> ancestors;  // from the root's parent outwards
  for (fs::path p = root; p.has_relative_path();) {
    p = p.parent_path();
    ancestors.push_back(p);
  }
  std::optional<size_t> top;  // the innermost ancestor holding .git
  for (size_t i = 0; i < ancestors.size() && !top; ++i) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(ancestors[i] / u8".git", ec))) top = i;
  }
  std::shared_ptr<const Level> chain;
  for (size_t i = ancestors.size(); i-- > 0;) {
    const fs::path& a = ancestors[i];
    auto level = std::make_shared<Level>();
    level->parent = chain;
    level->base = platform::generic_path_to_utf8(a);
    if (!level->base.ends_with('/')) level->base += '/';
    level->ignore = load_rules(a / u8".ignore");
    if (top && i == *top) level->repo = repo_rules(a, globals);
    level->in_git = level->repo || (chain && chain->in_git);
    if (top && i <= *top) level->gitignore = load_rules(a / u8".gitignore");
    chain = std::move(level);
  }
  return chain;
}

struct Node;

// One kept entry of a read directory.
struct Slot {
  platform::DirEntry entry;
  std::unique_ptr<Node> dir;           // a directory's node, made when its parent is read
  std::unique_ptr<FileResult> result;  // a file's, once its work is done
};

// A directory of the walk. Its reader fills `kept` and `done` and then sets `listed`;
// from then on the entries are only read, except each file's `result`, written once
// by its worker before its `done` flag.
struct Node {
  fs::path path;
  std::string base;  // the generic path, ending in "/"
  // Where the directory stands in walk order: its index among its parent's kept
  // entries, after its parent's own place (empty for the root).
  std::vector<uint32_t> place;
  std::shared_ptr<const Level> parent;
  std::vector<Slot> kept;
  std::unique_ptr<std::atomic<bool>[]> done;  // per kept entry: a file's result is in place
  std::atomic<bool> listed{false};
};

// A piece of work: reading a directory, or the files among entries [first, last) of one.
struct Task {
  Node* node;
  uint32_t first = 0, last = 0;  // first == last: read the directory
};

// Whether `a` comes after `b` in walk order: a directory's place is its parent's
// place and its index there, a batch of files its directory's place and its first
// index, and a shorter place that starts a longer one comes first (a directory is
// read before what it holds is searched).
bool later_in_walk(const Task& a, const Task& b) {
  const auto& pa = a.node->place;
  const auto& pb = b.node->place;
  const size_t na = pa.size() + (a.first != a.last);
  const size_t nb = pb.size() + (b.first != b.last);
  for (size_t i = 0; i < std::min(na, nb); ++i) {
    const uint32_t x = i < pa.size() ? pa[i] : a.first;
    const uint32_t y = i < pb.size() ? pb[i] : b.first;
    if (x != y) return x > y;
  }
  return na > nb;
}

class Search {
 public:
  Search(const TreeSearch& s, size_t root_len) : s_(s), root_len_(root_len) {}
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    work_cv_.notify_all();
    pool_.clear();  // joins: no thread may outlive the nodes it works on
  }

  GlobalExcludes& globals() { return globals_; }

  void run(Node& root) {
    std::vector<Task> made;
    read(root, made);
    publish(made);
    consume(root);
  }

 private:
  // Files per piece of work: enough to make the visits to the shared lock rare, few
  // enough to spread a directory over the threads.
  static constexpr uint32_t kBatch = 8;
  // Results waiting for the calling thread, past which the pool reads no more files:
  // when handing them out is the slow part (a search whose every line is written
  // out), the pool would otherwise run ahead and hold most of the output.
  static constexpr size_t kMaxHeldResults = 64;

  std::string_view rel_of(const Node& n) const {
    return std::string_view(n.base).substr(std::min(root_len_, n.base.size()));
  }

  // Reads and judges `n`, makes the nodes of its kept subdirectories, and adds the
  // work they and its files need to `made`, in walk order.
  void read(Node& n, std::vector<Task>& made) {
    try {
      Listing l = read_directory(n.path, n.base, std::move(n.parent), globals_);
      n.kept.reserve(l.kept.size());
      for (platform::DirEntry& e : l.kept) n.kept.push_back(Slot{std::move(e), nullptr, nullptr});
      n.done = std::make_unique<std::atomic<bool>[]>(n.kept.size());
      const bool files = static_cast<bool>(s_.work);
      // The run of entries the next file batch covers. It ends right after a file, so
      // the batch's last touch of the node is that file's `done` flag (see consume).
      uint32_t batch = 0, first = 0, end = 0;
      const auto close_batch = [&] {
        if (batch > 0) made.push_back({&n, first, end});
        batch = 0;
      };
      for (uint32_t i = 0; i < n.kept.size(); ++i) {
        Slot& slot = n.kept[i];
        if (slot.entry.kind == platform::DirEntry::Directory) {
          close_batch();
          slot.dir = std::make_unique<Node>();
          slot.dir->path = platform::entry_path(n.path, slot.entry.name);
          slot.dir->base = l.level->base + slot.entry.name + '/';
          slot.dir->parent = l.level;
          slot.dir->place = n.place;
          slot.dir->place.push_back(i);
          made.push_back({slot.dir.get()});
        } else if (files && slot.entry.kind == platform::DirEntry::File) {
          if (batch == 0) first = i;
          end = i + 1;
          if (++batch == kBatch) close_batch();
        }
      }
      close_batch();
    } catch (...) {
      // A directory that cannot be judged is left out, like one that cannot be read.
      made.clear();
      n.kept.clear();
    }
    n.listed.store(true, std::memory_order_release);
  }

  void work_files(const Task& t) {
    Node& n = *t.node;
    const std::string_view dir_rel = rel_of(n);
    for (uint32_t i = t.first; i < t.last; ++i) {
      Slot& slot = n.kept[i];
      if (slot.entry.kind != platform::DirEntry::File) continue;
      if (!stopped_.load(std::memory_order_relaxed)) {
        try {
          slot.result = s_.work(TreeFile{n.path, slot.entry.name, dir_rel});
        } catch (...) {
          slot.result.reset();  // a file that fails contributes nothing
        }
        if (slot.result) held_.fetch_add(1, std::memory_order_relaxed);
      }
      n.done[i].store(true, std::memory_order_release);
    }
  }

  void run_task(const Task& t, std::vector<Task>& made) {
    if (t.first == t.last) {
      read(*t.node, made);
    } else {
      work_files(t);
    }
  }

  // Puts `made` on the stack, the first in walk order on top, and wakes only threads
  // that wait and have something to do: each wake-up is a system call. Starts the
  // pool the first time there is more than one piece of work.
  void publish(std::vector<Task>& made) {
    std::unique_lock lock(mu_);
    publish_locked(made);
  }

  void publish_locked(std::vector<Task>& made) {
    // One directory's pieces, in walk order, go where that order puts them: reads
    // of several directories end in any order, and a stack kept by the order of
    // their ends would bury an early directory's files under a later one's, which
    // the calling thread needs first.
    if (!made.empty()) {
      const auto at = std::lower_bound(stack_.begin(), stack_.end(), made.front(), later_in_walk);
      stack_.insert(at, made.rbegin(), made.rend());
    }
    const size_t added = made.size();
    made.clear();
    if (pool_.empty() && stack_.size() > 1) {
      for (size_t k = search_threads() - 1; k > 0; --k) pool_.emplace_back([this] { work(); });
    }
    for (size_t k = std::min(added, idle_); k > 0; --k) work_cv_.notify_one();
    if (consumer_waiting_) progress_cv_.notify_one();
  }

  void work() {
    std::vector<Task> made;
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      work_cv_.wait(lock, [&] { return closing_ || may_take_locked(); });
      --idle_;
      if (closing_) return;
      const Task t = stack_.back();
      stack_.pop_back();
      lock.unlock();
      run_task(t, made);
      lock.lock();
      publish_locked(made);  // also tells a waiting consumer that something is done
    }
  }

  // Whether a pool thread may take the piece of work on top of the stack: always a
  // directory to read, files only while few results wait (or after a stop).
  bool may_take_locked() const {
    if (stack_.empty()) return false;
    const Task& t = stack_.back();
    return t.first == t.last || held_.load(std::memory_order_relaxed) < kMaxHeldResults ||
           stopped_.load(std::memory_order_relaxed);
  }

  // Runs the piece of work on top of the stack on the calling thread (whatever the
  // results waiting: it is the one that hands them out); false when there is none.
  bool help() {
    Task t;
    {
      std::lock_guard lock(mu_);
      if (stack_.empty()) return false;
      t = stack_.back();
      stack_.pop_back();
    }
    std::vector<Task> made;
    run_task(t, made);
    publish(made);
    return true;
  }

  // Until `flag` is set: works while there is work, sleeps while there is none.
  void await(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_acquire)) {
      if (help()) continue;
      std::unique_lock lock(mu_);
      consumer_waiting_ = true;
      progress_cv_.wait(lock,
                        [&] { return flag.load(std::memory_order_acquire) || !stack_.empty(); });
      consumer_waiting_ = false;
    }
  }

  // One waiting result handed out: the pool threads held back by the limit go on.
  void release_held() {
    if (held_.fetch_sub(1, std::memory_order_relaxed) == kMaxHeldResults) wake_pool();
  }
  void wake_pool() {
    std::lock_guard lock(mu_);
    if (idle_ > 0) work_cv_.notify_all();
  }

  // Hands the entries to the callbacks in walk order, depth first.
  void consume(Node& root) {
    struct Frame {
      Node* node;
      uint32_t next = 0;
    };
    std::vector<Frame> frames{{&root}};
    std::string rel;
    while (!frames.empty()) {
      Frame& f = frames.back();
      Node& n = *f.node;
      if (f.next == n.kept.size()) {
        frames.pop_back();
        // Every piece of work on the directory has made its last touch: its read set
        // `listed`, each file batch ends with a file's `done`, and all of those were
        // awaited. So its node goes now rather than with the whole tree at the end.
        // Not after a stop: batches not awaited may still be running.
        if (!frames.empty() && !stopped_.load(std::memory_order_relaxed))
          frames.back().node->kept[frames.back().next - 1].dir.reset();
        continue;
      }
      const uint32_t i = f.next++;
      Slot& slot = n.kept[i];
      switch (slot.entry.kind) {
        case platform::DirEntry::Directory:
          await(slot.dir->listed);
          frames.push_back({slot.dir.get()});  // `f` and `slot` are not used again
          break;
        case platform::DirEntry::Symlink: {
          if (!s_.link) break;
          rel.assign(rel_of(n));
          rel += slot.entry.name;
          const fs::path path = platform::entry_path(n.path, slot.entry.name);
          s_.link(WalkEntry{WalkEntry::Kind::Symlink, path, rel});
          break;
        }
        case platform::DirEntry::File: {
          if (stopped_.load(std::memory_order_relaxed)) break;
          if (s_.work) {
            await(n.done[i]);
            if (!slot.result) break;
          }
          if (!s_.file(TreeFile{n.path, slot.entry.name, rel_of(n)}, slot.result.get())) {
            stopped_.store(true, std::memory_order_relaxed);
            wake_pool();
          }
          if (slot.result) {
            slot.result.reset();
            release_held();
          }
          break;
        }
      }
    }
  }

  const TreeSearch& s_;
  const size_t root_len_;
  GlobalExcludes globals_;
  std::atomic<bool> stopped_{false};  // `file` said stop
  std::atomic<size_t> held_{0};       // results worked out and not yet handed out
  std::mutex mu_;
  std::condition_variable work_cv_, progress_cv_;
  std::vector<Task> stack_;  // to do, in walk order, the first on top
  size_t idle_ = 0;          // pool threads waiting for work
  bool consumer_waiting_ = false;
  bool closing_ = false;
  std::vector<std::jthread> pool_;  // last: joined first
};

}  // namespace

bool filter_git_entries(std::string_view name) {
  if (name.size() != 4) return true;
  for (size_t i = 0; i < 4; ++i) {
    if (text::ascii_lower(name[i]) != ".git"[i]) return true;
  }
  return false;
}

size_t search_threads() {
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 16);
}

void search_tree(const fs::path& canonical_root, const TreeSearch& search) {
  std::string root_base = platform::generic_path_to_utf8(canonical_root);
  if (!root_base.ends_with('/')) root_base += '/';
  Node root;  // outlives the search's threads
  Search run(search, root_base.size());
  root.path = canonical_root;
  root.base = std::move(root_base);
  root.parent = ancestor_levels(canonical_root, run.globals());
  run.run(root);
}

void walk_search_tree(const fs::path& canonical_root,
                      const std::function<void(const WalkEntry&)>& visit) {
  TreeSearch s;
  s.file = [&](const TreeFile& f, FileResult*) {
    const fs::path path = platform::entry_path(f.dir, f.name);
    const std::string rel = f.rel();
    visit(WalkEntry{WalkEntry::Kind::File, path, rel});
    return true;
  };
  s.link = visit;
  search_tree(canonical_root, s);
}

}  // namespace zentrivo::repo
