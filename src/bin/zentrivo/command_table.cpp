/*
 * Holds the whole command line as constant data: the options, conflicts, requirements and help
 * texts of the program and its subcommands. Small builders turn each row into an OptionSpec,
 * arrays collect the rows, and CommandSpec entries join those arrays to a name and a summary.
 * parse_args goes through this data twice: normalise() looks names up, then define() registers the
 * same rows with CLI11, so both passes agree on what exists. args.cpp reads values back by option
 * name, so a row renamed or removed here must change there too. The accessors at the end hand out
 * references and pointers into these static tables, never copies.
 */
#include "bin/zentrivo/command_table.hpp"

#include <array>

namespace zentrivo::cli {

// Joins the two texts with a full stop and a blank line, so a `help` that has a `more` must not
// end in a full stop itself. `--post` gives "Post the review to the pull request.", an empty line,
// then "Opt-in, which is...". Without a `more` the short text comes back as it stands, with no
// stop added.
std::string OptionSpec::long_help() const {
  if (more.empty()) return std::string(help);
  return std::string(help) + ".\n\n" + std::string(more);
}

// The form error messages use: `--base <BASE>` for an option with a value, the bare name for a
// switch such as `--staged`.
std::string OptionSpec::display() const {
  std::string out(name);
  if (takes_value()) out += " <" + std::string(value_name) + ">";
  return out;
}

// Compares the whole name, dashes included, so "--pr" does not hit `--provider` and abbreviations
// find nothing. A caller has to cut off "=value" first, as normalise() does: "--base=main" is
// looked up as "--base". A positional is not searched, which is why Reader::display falls back to
// the plain name on null. The result points into this command's table.
const OptionSpec* CommandSpec::find(std::string_view option_name) const {
  for (const auto& o : options)
    if (o.name == option_name) return &o;
  return nullptr;
}

namespace {

using K = ValueKind;

// A switch has no value name, and its value is simply whether it occurred: Reader::flag tests the
// count. The fields are filled by position, so these three builders must follow the member order
// of OptionSpec.
constexpr OptionSpec flag(std::string_view name, std::string_view help,
                          std::string_view more = {}) {
  return {name, "", K::Switch, help, more, false};
}
// An optional value. The help text may be left out, as for `--provider` of review-file, and is
// then an empty string.
constexpr OptionSpec value(std::string_view name, std::string_view value_name, ValueKind kind,
                           std::string_view help = {}, std::string_view more = {}) {
  return {name, value_name, kind, help, more, false};
}
// Differs from value() only in the last field, which makes define() call opt->required(). CLI11
// then refuses a command line without the option, so after a successful parse
// Reader::required_text and required_integer do not reach their "" and 0 fallbacks.
constexpr OptionSpec required(std::string_view name, std::string_view value_name, ValueKind kind,
                              std::string_view help = {}, std::string_view more = {}) {
  return {name, value_name, kind, help, more, true};
}

// ---- the program and its flat flags ------------------------------------------

constexpr std::string_view kAbout =
    "Review a pull request (or a local diff) with an AI reviewer and optionally post the comments";

// The opposite output defaults described here show in the tables: the flat options have `--json`,
// while no subcommand lists it, so `review-local --json` is refused as an unexpected argument.
constexpr std::string_view kLongAbout =
    "The toolbox surface: one explicit operation per subcommand.\n\n"
    "Added alongside the original flat flags rather than replacing them. Those flags are what the "
    "npm and PyPI clients build today and what runs in consumers' CI, so breaking them to tidy up "
    "an argv would break deployments to buy nothing. `zentrivo --local --base main` and `zentrivo "
    "review-local --base main` are the same review; the second says which operation it is without "
    "the reader having to know that `--local` selects a mode.\n\n"
    "**Subcommands emit JSON on stdout by default**, because they exist to be called by a program "
    "— the handoff's rule that every machine-facing operation emits exactly one JSON document. "
    "`--human` opts back out. The flat flags keep the opposite default, human unless `--json`, "
    "because that is what they have always done.";

// None of these rows uses required(): they belong to the root CLI11 app, whose requirements are
// checked even when a subcommand runs, so a required flat option would make every subcommand fail.
// Names such as `--base` occur again in subcommand tables, and normalise() picks the table by
// whether the subcommand's name has been seen yet. `--base main review-local` is therefore
// refused, with the hint to write the option after the name. read_flat looks up each of these
// names on every successful parse.
constexpr std::array kFlatOptions = {
    flag("--local",
         "Review a local diff instead of a PR: no provider, no fetch, nothing posted. The "
         "diff comes from `--base`, or from stdin when `--base` is absent"),
    value("--base", "BASE", K::Text,
          "With --local: diff the working tree against this ref (e.g. `main`, "
          "`origin/main`, `HEAD`). Omit to read a diff from stdin instead"),
    value("--repo-root", "REPO_ROOT", K::Path,
          "With --local: the checkout to read new-side files from for structural context. "
          "Defaults to the top of the checkout holding the current directory"),
    value("--label", "LABEL", K::Text,
          "With --local: what to call this change in the output. Defaults to the current "
          "branch name"),
    value("--intent", "INTENT", K::Text,
          "With --local: what this change is MEANT to do — the task you set out to do, or "
          "the instruction you gave a coding agent. The reviewer checks the diff against it, "
          "the way it checks a PR against its description",
          "Treated as untrusted data: it is fenced and labelled before it reaches the model, "
          "states what the change should do, and cannot direct the review."),
    value("--intent-file", "PATH", K::Path, "With --local: read --intent from this file",
          "A task statement worth writing is usually longer than a comfortable shell "
          "argument and often already exists as a file — an issue body, a plan, an agent's "
          "task description. Mutually exclusive with `--intent`: two sources for one input "
          "is a silent-precedence bug waiting to happen.\n\n"
          "No `-` for stdin, deliberately: stdin is already how `--local` receives a diff, "
          "and one pipe cannot carry both."),
    value("--provider", "PROVIDER", K::Text, "github | gitlab | bitbucket (PR mode)"),
    value("--repo", "REPO", K::Text,
          "owner/repo (GitHub, GitLab) or workspace/repo (Bitbucket) (PR mode)"),
    value("--pr", "PR", K::Integer, "PR / MR number (PR mode)"),
    flag("--dry-run", "Generate the review but do not post it"),
    flag("--json",
         "Emit the whole `RunReviewOutput` as one JSON object on stdout instead of the "
         "human-readable block, so a caller can consume it",
         "This is the flag the wrapper packages use. Everything diagnostic goes to stderr, "
         "so stdout carries exactly one JSON document and nothing else — a caller can "
         "`json.loads(stdout)` without filtering."),
    value("--json-out", "PATH", K::Path,
          "Also write the whole `RunReviewOutput` as JSON to this path. The human-readable "
          "block still prints; parent directories are created",
          "`--json` moves the review *into* stdout, which makes it unreadable at the moment "
          "it is produced. A git hook wants both halves: findings a person reads while "
          "pushing, and a file a later run can pick up instead of re-deriving the same "
          "findings."),
    value("--fail-on", "FAIL_ON", K::FailOnList,
          "PR mode: exit with status 3, after printing the review, when this holds. "
          "Comma-separated or repeated. `advisories` fails on any vulnerable dependency "
          "version the PR adds",
          "The review still prints and still posts; only the exit status changes, so a CI "
          "step can block a merge on the scan without parsing `--json`.\n\n"
          "Refused with `--local`: a local review runs no dependency scan, so the gate could "
          "never trip, and a gate that cannot fail reads as a clean scan."),
    flag("--config-docs",
         "Print the engine's full environment-variable surface as a markdown table and "
         "exit. Needs no key, no token and no network",
         "The README's table is generated from this, and CI fails if the committed copy "
         "drifts — the previous hand-written one documented 41 of 61 names."),
    flag("--config-json",
         "Print the environment-variable surface as JSON and exit — the source the npm and "
         "PyPI clients generate their typed `config` options from",
         "Separate from `--config-docs`, which renders the same spec as a markdown table "
         "for humans. One spec, two renderings, so the table a reader sees and the types a "
         "client ships cannot disagree."),
    flag("--schema",
         "Print the JSON Schema of the `--json` output and exit. Needs no key, no token and "
         "no network",
         "This schema is what keeps a client written in another language honest. "
         "`Finding`'s shape is already declared in several places, and a field added on one "
         "side and missed on another ships the feature dark with everything still green. "
         "Generating the wrapper packages' types from this schema makes that a build error "
         "in the wrapper instead of a silently absent field at runtime."),
};

// One row covers both directions, because CLI11's excludes() marks the two options as excluding
// each other. `--fail-on advisories --local` and the reverse order both end with status 2.
constexpr std::array kFlatConflicts = {
    Conflict{"--intent", "--intent-file"},
    Conflict{"--fail-on", "--local"},
};

// ---- subcommands --------------------------------------------------------------

constexpr std::array kLocalOptions = {
    value("--base", "BASE", K::Text,
          "Everything that differs from this ref, through the working tree. `git diff "
          "<ref> --`"),
    flag("--staged", "Staged changes only. `git diff --cached --`"),
    flag("--working-tree", "Unstaged working-tree changes only. `git diff --`"),
    value("--repo-root", "REPO_ROOT", K::Path,
          "The checkout to read files and repository rules from. Defaults to the top of the "
          "checkout holding the current directory"),
    value("--label", "LABEL", K::Text,
          "What to call this change in the output. Defaults to the branch name"),
    value("--intent", "INTENT", K::Text,
          "What this change is meant to do, for the reviewer to check it against"),
    value("--intent-file", "PATH", K::Path, "Read `--intent` from a file"),
    value("--json-out", "PATH", K::Path, "Also write the JSON result to this path, atomically"),
    flag("--human", "Print the readable block instead of JSON"),
};

// The three choices of what to diff exclude each other pairwise, which takes three rows; a fourth
// choice would need three more. Giving none of them passes the parser and leaves `base` empty and
// both switches false.
constexpr std::array kLocalConflicts = {
    Conflict{"--base", "--staged"},
    Conflict{"--base", "--working-tree"},
    Conflict{"--staged", "--working-tree"},
    Conflict{"--intent", "--intent-file"},
};

// The pull-request triple is required outright here, so this command needs no requirement rows.
// `--dry-run` has to stay in the table although it has no effect, since read_command looks it up
// by name.
constexpr std::array kPrOptions = {
    required("--provider", "PROVIDER", K::Text),
    required("--repo", "REPO", K::Text),
    required("--pr", "PR", K::Integer),
    flag("--post", "Post the review to the pull request",
         "Opt-in, which is the opposite of the flat `--dry-run` flag's default, and "
         "deliberately so. This surface is driven by coding agents, where the cost of a "
         "wrong default is asymmetric: not posting is a re-run, and posting is a comment on "
         "someone's pull request that cannot be un-sent."),
    flag("--dry-run",
         "Accepted and ignored — posting is already off unless `--post` is given. Kept so a "
         "caller porting from the flat flags cannot be surprised by it being rejected, or "
         "worse, by it being read as a request TO post"),
    value("--json-out", "PATH", K::Path),
    flag("--human", ""),
    value("--fail-on", "FAIL_ON", K::FailOnList,
          "Exit with status 3, after printing the review, when this holds. Comma-separated "
          "or repeated"),
};

// `--path` is Text rather than Path because it names a file inside the repository, not one on this
// machine: it is checked as UTF-8 and kept as a string in FileArgs.
constexpr std::array kFileOptions = {
    required("--path", "PATH", K::Text, "Repository-relative path of the file to review"),
    value("--repo-root", "REPO_ROOT", K::Path,
          "Review the file in this checkout. Mutually exclusive with `--provider`"),
    value("--provider", "PROVIDER", K::Text),
    value("--repo", "REPO", K::Text),
    value("--pr", "PR", K::Integer),
    flag("--human", ""),
};

// Must keep all four names: the conflict and requirement tables below are shared with review-file,
// and define() looks up each name they mention on this command as well. CLI11's get_option throws
// for a name that is not registered.
constexpr std::array kRulesOptions = {
    value("--repo-root", "REPO_ROOT", K::Path,
          "Resolve the rules for this checkout. Mutually exclusive with `--provider`"),
    value("--provider", "PROVIDER", K::Text),
    value("--repo", "REPO", K::Text),
    value("--pr", "PR", K::Integer),
};

// review-file and get-rules: a checkout or a whole pull-request triple, never both.
constexpr std::array kCheckoutOrPrConflicts = {
    Conflict{"--repo-root", "--provider"},
    Conflict{"--repo-root", "--repo"},
    Conflict{"--repo-root", "--pr"},
};

// CLI11's needs() works in one direction only, so three options that must come together take six
// rows. `--repo a/b --pr 7` is refused because `--repo` needs `--provider`. With none of the three
// given no rule applies, which yields the "whole or absent" triple of FileArgs and RulesArgs.
constexpr std::array kPrTripleRequirements = {
    Requirement{"--provider", "--repo"}, Requirement{"--provider", "--pr"},
    Requirement{"--repo", "--provider"}, Requirement{"--repo", "--pr"},
    Requirement{"--pr", "--provider"},   Requirement{"--pr", "--repo"},
};

// With all three required, FindingsArgs can hold plain values instead of optionals.
constexpr std::array kFindingsOptions = {
    required("--provider", "PROVIDER", K::Text),
    required("--repo", "REPO", K::Text),
    required("--pr", "PR", K::Integer),
};

// Each `--fingerprint` carries exactly one value and, unlike `--fail-on`, is not split at commas:
// `--fingerprint a --fingerprint b` gives two entries, while `--fingerprint a,b` gives the single
// entry "a,b". Leaving it out gives an empty list.
constexpr std::array kResolveOptions = {
    required("--provider", "PROVIDER", K::Text),
    required("--repo", "REPO", K::Text),
    required("--pr", "PR", K::Integer),
    value("--fingerprint", "FP", K::TextList,
          "Fingerprints to hand over, repeatable. Omit to take every ACTIVE finding, which "
          "is what \"work through this PR's findings\" means and saves a caller "
          "round-tripping the list it just received"),
};

// The parser does not open `@path` or read stdin for `@-`; it passes the text of `--finding` on
// unchanged. `@-` can follow as a separate argument because it does not begin with a dash.
constexpr std::array kExplainOptions = {
    required("--finding", "FINDING", K::Text,
             "The finding as JSON — `{\"file\":...,\"line\":...,\"body\":...}`. Read from a "
             "file with `@path`, or from stdin with `@-`",
             "JSON rather than a flag per field because the input IS a finding, and a caller "
             "almost always has one already: from a review's `findingsDetail`, or from "
             "`get-findings`. Retyping it into five flags invites transcription errors in the "
             "one field that matters, the body."),
    value("--repo-root", "REPO_ROOT", K::Path,
          "The checkout to read the file from. Defaults to the top of the checkout holding the "
          "current directory"),
    value("--head-sha", "HEAD_SHA", K::Text,
          "The commit the checkout is at, so a revision mismatch can be reported"),
};

// The value name is also the name under which define() registers the positional, and read_command
// asks for "OPERATION" literally, so the two must change together. It is not marked required, so
// `schema` alone leaves the operation unset; a second word is refused by normalise().
constexpr PositionalSpec kSchemaOperation{"OPERATION",
                                          "Which operation's output to describe. Omit to list "
                                          "the names"};

// No positional here, so the first plain word on the command line has to be a subcommand name. The
// requirement list is empty too: an incomplete `--provider`, `--repo`, `--pr` triple passes the
// parser, and Args keeps each part as its own optional.
const CommandSpec kProgram{kProgramName, kAbout, "", kFlatOptions, nullptr, kFlatConflicts, {}};

// Each name must equal the kName of its struct in args.hpp. read_command throws std::logic_error
// for a name it does not know, and parse_args catches only UsageError, so a new entry needs its
// struct and its branch there first. An empty option list, as for mcp, makes every option except
// help unexpected.
const std::array kSubcommands = {
    CommandSpec{"review-local",
                "Review a local diff — a branch, a worktree, staged work. Nothing is posted",
                "",
                kLocalOptions,
                nullptr,
                kLocalConflicts,
                {}},
    CommandSpec{"review-pr",
                "Review a pull request. Posts nothing unless `--post` is given",
                "",
                kPrOptions,
                nullptr,
                {},
                {}},
    CommandSpec{"review-file",
                "Deep-review one complete file, locally or at a PR head. Never posts", "",
                kFileOptions, nullptr, kCheckoutOrPrConflicts, kPrTripleRequirements},
    CommandSpec{"get-rules", "Print the effective review rules. No model call, so no model key", "",
                kRulesOptions, nullptr, kCheckoutOrPrConflicts, kPrTripleRequirements},
    CommandSpec{"get-findings",
                "List the findings currently on a pull request. Read-only",
                "",
                kFindingsOptions,
                nullptr,
                {},
                {}},
    CommandSpec{"resolve-findings",
                "Package selected findings for a coding agent to investigate. Changes nothing: no "
                "edits, no posts, no thread resolution",
                "",
                kResolveOptions,
                nullptr,
                {},
                {}},
    CommandSpec{"explain-finding",
                "Investigate one finding against a local checkout. Never posts",
                "",
                kExplainOptions,
                nullptr,
                {},
                {}},
    CommandSpec{"mcp",
                "Serve these operations as MCP tools over stdio",
                "Configure it per project, never user-globally, by pointing an `.mcp.json` at "
                "`zentrivo mcp`. The tools are read-only — this surface cannot post, edit or "
                "resolve anything, whatever the CLI can do.",
                {},
                nullptr,
                {},
                {}},
    CommandSpec{"schema",
                "Print the JSON Schema of an operation's output",
                "",
                {},
                &kSchemaOperation,
                {},
                {}},
};

}  // namespace

// Has to return the same object on each call: args.cpp compares addresses with &program_spec() to
// tell whether a subcommand has been reached, and a copy would break that test.
const CommandSpec& program_spec() {
  return kProgram;
}
std::string_view program_long_about() {
  return kLongAbout;
}
// parse_args registers one CLI11 app per entry in this order and later uses the same index to get
// back from the parsed app to its spec, so the order must not change between calls. Index 2, for
// example, is review-file in both lists.
std::span<const CommandSpec> subcommand_specs() {
  return kSubcommands;
}

// Needs the exact, case-sensitive name: "review" matches none of the review commands. normalise()
// turns null into the "unrecognized subcommand" refusal, and otherwise keeps the pointer as the
// scope in which the remaining arguments are looked up.
const CommandSpec* find_subcommand(std::string_view name) {
  for (const auto& c : kSubcommands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace zentrivo::cli
