#include "repo/clone.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "repo/access.hpp"

namespace zentrivo::repo {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kBudgetSpent =
    "git clone attempt timed out: its budget was spent by an earlier step";

// Variables that make git print what it sends, the credential header included.
constexpr std::array<std::string_view, 18> kTraceVariables = {
    "GIT_TRACE",           "GIT_TRACE_PACK_ACCESS", "GIT_TRACE_PACKET",
    "GIT_TRACE_PACKFILE",  "GIT_TRACE_PERFORMANCE", "GIT_TRACE_SETUP",
    "GIT_TRACE_SHALLOW",   "GIT_TRACE_CURL",        "GIT_TRACE_CURL_NO_DATA",
    "GIT_TRACE_FSMONITOR", "GIT_TRACE_REFS",        "GIT_TRACE2",
    "GIT_TRACE2_EVENT",    "GIT_TRACE2_PERF",       "GIT_TRACE2_ENV_VARS",
    "GIT_TRACE_REDACT",    "GIT_CURL_VERBOSE",      "GIT_TRACE2_CONFIG_PARAMS"};

// What names a repository, its index or its work tree (as a git hook exports
// GIT_DIR to what it runs): left to the child, it would make each step act on the
// caller's repository instead of the clone. git's own list of them
// (`git rev-parse --local-env-vars`), but for the configuration it carries, which
// stays the user's own (settings that keep the clone contained go on the command
// line, where they outrank it).
constexpr std::array<std::string_view, 13> kRepositoryVariables = {
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_COMMON_DIR",
    "GIT_GRAFT_FILE",
    "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",
    "GIT_INTERNAL_SUPER_PREFIX",
    "GIT_SHALLOW_FILE"};

// What a pre-receive hook's environment adds: git refuses every ref update while
// it is set, so each clone attempt would fail.
constexpr std::string_view kQuarantineVariable = "GIT_QUARANTINE_PATH";

// How many settings the user hands to git through GIT_CONFIG_COUNT: the credential
// goes after them. A count git itself would refuse is no setting worth keeping; the
// credential then takes the first place, as without one.
size_t users_config_count() {
  const std::optional<std::string> count = platform::get_env("GIT_CONFIG_COUNT");
  if (!count || count->size() > 6 ||
      !std::all_of(count->begin(), count->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return count->empty() ? 0 : std::stoul(*count);
}

std::string base64(std::string_view bytes) {
  return zentrivo::base64::encode(bytes);
}

std::string quote_args(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : args[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return redact_credentials(out);
}

// "scheme://host/" of a URL: the scope the credential header is limited to, so a
// redirect to another host never carries it.
std::string url_scope(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  size_t end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end == std::string_view::npos ? url.size() : end)) + "/";
}

struct Prepared {
  std::string url;  // never holds user information
  GitRun run;       // the environment and secrets every step shares
};

Prepared prepare(const CloneTarget& target, const CloneOptions& options) {
  Prepared p;
  p.url = target.url;
  std::optional<CloneCredential> cred = target.credential;
  // A URL handed over with its user information keeps it off the command line too.
  if (auto stripped = strip_url_credentials(target.url)) {
    p.url = stripped->clean;
    if (!cred) cred = CloneCredential{stripped->user, stripped->secret};
    p.run.secrets.push_back(stripped->secret);
  }
  p.run.git = options.git;
  // What keeps the clone contained goes on git's command line, the one place no
  // configuration outranks: git reads GIT_CONFIG_PARAMETERS, which any `git -c`
  // upstream of this program exports to it, after the settings handed over in the
  // environment. That variable itself stays: it is the user's own configuration
  // (a proxy, a certificate bundle), and the command line is read after it.
  p.run.config = {{"submodule.recurse", "false"}};
#ifdef _WIN32
  // A link in the repository arrives as a small file holding its target (as Git for
  // Windows writes one by default), whatever the user's git configuration says: the
  // clone then holds nothing that leads outside it for the tools to follow or its
  // removal to enter. Elsewhere a link stays a link: every reader and the removal
  // tell it apart, and the tools show it as one.
  p.run.config.emplace_back("core.symlinks", "false");
  // Git for Windows writes no file whose path passes MAX_PATH without it, and a
  // checkout that cannot write one fails whole; the tools read such paths.
  p.run.config.emplace_back("core.longpaths", "true");
#endif
  // The credential never goes on the command line, which other users can read.
  // It goes after the user's own settings given the same way (a URL rewrite, a
  // proxy), which the clone may need as much as the user's other git commands do.
  if (cred && !cred->secret.empty()) {
    const std::string header = "Authorization: Basic " + base64(cred->user + ":" + cred->secret);
    const size_t n = users_config_count();
    p.run.env = {{"GIT_CONFIG_COUNT", std::to_string(n + 1)},
                 {fmt::format("GIT_CONFIG_KEY_{}", n), "http." + url_scope(p.url) + ".extraHeader"},
                 {fmt::format("GIT_CONFIG_VALUE_{}", n), header}};
    p.run.secrets.push_back(cred->secret);
    p.run.secrets.push_back(base64(cred->user + ":" + cred->secret));
  }
  return p;
}

// git's complaint without what it quotes of ours: the URL, the repository's path
// (also where a rewrite of the URL put it) and the directory, any of which may hold a
// phrase of FILTER_UNSUPPORTED_PHRASES ("o/unsupported-tools.git").
std::string gits_own_words(const std::string& complaint, std::string_view url,
                           const fs::path& dir) {
  std::vector<std::string> ours = {platform::path_to_utf8(dir), std::string(url)};
  if (size_t sep = url.find("://"); sep != std::string_view::npos) {
    if (size_t path = url.find_first_of("/?#", sep + 3); path != std::string_view::npos)
      ours.emplace_back(url.substr(path));
  }
  return secrets::blank(complaint, ours);
}

enum class Mode { Partial, Plain };

// Runs one attempt within its budget; throws the step's error.
void attempt(const Prepared& p, const CloneDir& clone_dir, Mode& mode,
             const CloneOptions& options) {
  const fs::path& dir = clone_dir.path();
  const auto deadline = Clock::now() + options.attempt_budget;
  auto step = [&](std::vector<std::string> args, bool in_dir) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) throw Error(std::string(kBudgetSpent));
    GitRun run = p.run;
    run.limit = left;
    if (in_dir) run.cwd = dir;
    run_git(args, run);
  };
  // The clone is this program's own scratch: no template of the user's goes into
  // it, as one whose configuration sets core.worktree would write the checkout
  // outside the clone (and leave it there) while the tools read an empty one.
  auto plain = [&] {
    step({"clone", "--template=", "--depth", "1", "--quiet", p.url, platform::path_to_utf8(dir)},
         false);
  };
  if (mode == Mode::Plain) return plain();
  try {
    step({"clone", "--template=", "--depth", "1", "--filter=blob:none", "--no-checkout", "--quiet",
          p.url, platform::path_to_utf8(dir)},
         false);
    std::vector<std::string> sparse = {"sparse-checkout", "set", "--no-cone"};
    for (auto& pattern : sparse_exclusions()) sparse.push_back(std::move(pattern));
    step(sparse, true);
    step({"checkout", "--quiet"}, true);
  } catch (const GitFailed& e) {
    const std::string said = text::ascii_lower(gits_own_words(e.complaint(), p.url, dir));
    if (said.find("timed out") != std::string::npos) throw;
    bool unsupported = std::any_of(
        FILTER_UNSUPPORTED_PHRASES.begin(), FILTER_UNSUPPORTED_PHRASES.end(),
        [&](std::string_view phrase) { return said.find(phrase) != std::string::npos; });
    if (!unsupported) throw;
    spdlog::info("partial clone unavailable — falling back to a full shallow clone");
    mode = Mode::Plain;
    reset_clone_dir(clone_dir);
    plain();
  }
}

}  // namespace

CloneDir::CloneDir()
    : dir_(with_context("create temp dir for clone",
                        [] { return platform::TempDir("zentrivo-clone"); })) {
  if (!text::is_valid_utf8(platform::path_to_utf8(dir_.path())))
    throw Error("clone destination path is not valid UTF-8");
  auto id = platform::own_directory_id(dir_.path());
  if (!id) throw Error("create temp dir for clone", {"the new directory cannot be examined"});
  id_ = *id;
}

CloneDir::~CloneDir() {
  const fs::path where = path();
  try {
    dir_.remove();
  } catch (const Error& e) {
    // The cause alone: the outermost message names the directory again.
    const auto& why = e.chain();
    spdlog::warn("could not remove the clone {}: {}", text::one_line(platform::display_path(where)),
                 text::one_line(why.size() > 1 ? why[1] : why[0]));
  }
}

void run_git(const std::vector<std::string>& args, const GitRun& run) {
  std::vector<std::string> argv{run.git};
  for (const auto& [key, value] : run.config) {
    argv.emplace_back("-c");
    argv.push_back(key + "=" + value);
  }
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions opts;
  opts.cwd = run.cwd;
  opts.timeout = run.limit;
  opts.discard_stdout = true;
  opts.own_process_group = true;
  opts.env_set = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_LFS_SKIP_SMUDGE", "1"}};
  opts.env_set.insert(opts.env_set.end(), run.env.begin(), run.env.end());
  for (auto v : kTraceVariables) opts.env_unset.emplace_back(v);
  for (auto v : kRepositoryVariables) opts.env_unset.emplace_back(v);
  opts.env_unset.emplace_back(kQuarantineVariable);
  platform::ProcessResult res;
  try {
    res = platform::run_process(argv, opts);
  } catch (const Error& e) {
    throw Error("spawn git", {secrets::blank(e.message(), run.secrets)});
  }
  const std::string shown = secrets::blank(quote_args(args), run.secrets);
  if (res.timed_out) {
    throw Error(fmt::format("git {} timed out after {}s", shown,
                            std::chrono::duration_cast<std::chrono::seconds>(run.limit).count()));
  }
  if (res.exit_code == 0) return;
  std::string complaint =
      secrets::blank(redact_credentials(text::lossy_utf8(res.err)), run.secrets);
  throw GitFailed(fmt::format("git {} failed: {}", shown, complaint), complaint);
}

std::string redact_credentials(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    out.append(text.substr(pos, sep + 3 - pos));
    pos = sep + 3;
    size_t at = text.find('@', pos);
    if (at == std::string_view::npos) continue;
    if (text.substr(pos, at - pos).find('/') != std::string_view::npos) continue;
    out += "***";
    pos = at;
  }
  out.append(text.substr(pos));
  return out;
}

std::string case_insensitive_glob(std::string_view ext) {
  std::string out;
  for (char c : ext) {
    const char lower = text::ascii_lower(c), upper = text::ascii_upper(c);
    if (lower == upper) {
      out += c;  // not a letter
      continue;
    }
    out += '[';
    out += lower;
    out += upper;
    out += ']';
  }
  return out;
}

std::vector<std::string> sparse_exclusions() {
  std::vector<std::string> out{"/*"};
  for (auto ext : EXCLUDED_MEDIA_EXTENSIONS) out.push_back("!*." + case_insensitive_glob(ext));
  return out;
}

void reset_clone_dir(const CloneDir& dir) {
  constexpr std::string_view kFailed = "clear the previous clone attempt";
  if (platform::own_directory_id(dir.path()) != dir.id())
    throw CloneDirUnusable(std::string(kFailed),
                           {fmt::format("{} is no longer the directory made for the clone",
                                        platform::path_to_utf8(dir.path()))});
  std::optional<platform::ListingFailure> unread;
  const auto entries = platform::list_directory(dir.path(), unread);
  if (unread) throw CloneDirUnusable(std::string(kFailed), {unread->message});
  try {
    for (const auto& e : entries)
      platform::remove_tree(platform::entry_path(dir.path(), e.name));  // a link, not its target
  } catch (const Error& e) {
    throw CloneDirUnusable(std::string(kFailed), e.chain());
  }
}

std::optional<StrippedUrl> strip_url_credentials(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const size_t auth_start = sep + 3;
  size_t auth_end = url.find_first_of("/?#", auth_start);
  if (auth_end == std::string_view::npos) auth_end = url.size();
  std::string_view authority = url.substr(auth_start, auth_end - auth_start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view userinfo = authority.substr(0, at);
  size_t colon = userinfo.find(':');
  std::string_view user, secret;
  if (colon != std::string_view::npos) {
    user = userinfo.substr(0, colon);
    secret = userinfo.substr(colon + 1);
  } else if (userinfo.size() > 19) {
    secret = userinfo;
  }
  if (secret.empty()) return std::nullopt;
  StrippedUrl out;
  out.clean = std::string(url.substr(0, auth_start)) + std::string(authority.substr(at + 1)) +
              std::string(url.substr(auth_end));
  out.user = std::string(user);
  out.secret = std::string(secret);
  return out;
}

void verify_scrubbed(const fs::path& clone_dir, const std::vector<std::string>& secrets) {
  const fs::path git_dir = clone_dir / u8".git";
  const fs::path objects = git_dir / u8"objects";
  std::error_code ec;
  fs::recursive_directory_iterator it(git_dir, fs::directory_options::none, ec), end;
  if (ec) throw Error("walk the clone's .git", {ec.message()});
  for (; it != end; it.increment(ec)) {
    if (ec) throw Error("walk the clone's .git", {ec.message()});
    const fs::directory_entry& entry = *it;
    if (entry.path() == objects) {
      it.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    std::string bytes;
    auto read = platform::read_regular_file(entry.path(), bytes);
    if (read.status != platform::FileRead::Ok)
      throw Error(fmt::format("read {}", platform::path_to_utf8(entry.path())), {read.error});
    for (const auto& secret : secrets) {
      if (secret.empty() || bytes.find(secret) == std::string::npos) continue;
      throw Error(fmt::format("the clone credential is still on disk in {} after scrubbing",
                              display_relative(entry.path(), clone_dir)));
    }
  }
  if (ec) throw Error("walk the clone's .git", {ec.message()});
}

std::unique_ptr<CloneDir> clone(const CloneTarget& target,
                                const std::optional<std::string>& revision,
                                const CloneOptions& options) {
  auto handle = std::make_unique<CloneDir>();
  const fs::path dir = handle->path();
  const Prepared p = prepare(target, options);
  Mode mode = Mode::Partial;
  std::string last_failure;
  unsigned succeeded_on = 0;
  for (unsigned n = 1; n <= options.attempts; ++n) {
    reset_clone_dir(*handle);  // a failure here ends the clone at once
    try {
      attempt(p, *handle, mode, options);
      succeeded_on = n;
      break;
    } catch (const CloneDirUnusable&) {
      throw;  // failed inside the fallback: not worth another attempt either
    } catch (const Error& e) {
      last_failure = e.message();
      spdlog::warn("git clone attempt {}/{} failed: {}", n, options.attempts, last_failure);
      if (n < options.attempts) std::this_thread::sleep_for(options.pause_unit * n);
    }
  }
  if (succeeded_on == 0)
    throw Error(
        fmt::format("git clone failed after {} attempts: {}", options.attempts, last_failure));
  if (succeeded_on > 1) spdlog::info("git clone succeeded on attempt {}", succeeded_on);

  GitRun in_dir = p.run;
  in_dir.cwd = dir;
  in_dir.limit = options.step_limit;
  // The server may not have the commit: the default branch's tip is still a useful
  // checkout, but the reviewer must know the tools do not read the pull request.
  if (revision && !text::is_commit_id(*revision)) {
    spdlog::warn(
        "the pull request's head {} is not a commit id; the repository tools read the default "
        "branch instead",
        text::escape_controls(*revision));
  } else if (revision) {
    try {
      run_git({"fetch", "--depth", "1", "--quiet", "--end-of-options", "origin", *revision},
              in_dir);
      // checkout in git before 2.43 reads --end-of-options as a pathspec; a trailing
      // "--" pins the (hex-only) revision as the commit just as firmly.
      run_git({"checkout", "--quiet", *revision, "--"}, in_dir);
    } catch (const Error& e) {
      spdlog::warn(
          "could not check out the pull request's head {} ({}); the repository tools read the "
          "default branch instead",
          *revision, text::trim(e.message()));
    }
  }

  if (p.run.secrets.empty()) return handle;
  with_context("remove the credentials from the clone's remote", [&] {
    run_git({"remote", "set-url", "origin", p.url}, in_dir);
  });
  verify_scrubbed(dir, p.run.secrets);
  return handle;
}

}  // namespace zentrivo::repo
