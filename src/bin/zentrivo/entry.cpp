/*
 * Runs one invocation from its arguments to the process exit status. A version request is answered
 * at once; otherwise `.env` is loaded, logging starts, and the arguments are parsed and run. An
 * exception from the run is held as a pointer, passed through `finish_nothing_to_review`, which
 * may clear or replace it, and then turned into a status by `exit_status`.
 */
#include "bin/zentrivo/entry.hpp"

#include <spdlog/spdlog.h>

#include "bin/zentrivo/args.hpp"
#include "bin/zentrivo/dotenv.hpp"
#include "bin/zentrivo/gate.hpp"
#include "bin/zentrivo/output.hpp"
#include "bin/zentrivo/run.hpp"
#include "core/error.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "review/nothing_to_review.hpp"

namespace zentrivo::cli {

std::exception_ptr finish_nothing_to_review(std::exception_ptr error, bool quiet_when_empty,
                                            const std::optional<std::filesystem::path>& json_out) {
  // Without the quiet setting an empty review stays an error, and the result file is left alone.
  if (!error || !quiet_when_empty) return error;
  try {
    std::rethrow_exception(error);
  } catch (const review::NothingToReview& empty) {
    if (json_out) {
      // A result file left by an earlier run must not pass for this run's. Only a
      // regular file is one, reached through links as a write reaches it: a device, a
      // FIFO or a directory there was never a result, and stays.
      try {
        const platform::WriteTarget stale = platform::resolve_write_target(*json_out);
        if (stale.info.kind == platform::PathInfo::Regular) platform::remove_file(stale.path);
      } catch (const Error& cause) {
        // Returned in place of the original error, so a stale result that cannot be removed ends
        // the run with 1, not 0.
        return std::make_exception_ptr(
            Error("removing stale " + platform::path_to_utf8(*json_out), cause.chain()));
      }
    }
    write_stderr(empty.message() + "\n");
    return nullptr;
  } catch (...) {
    return error;
  }
}

int exit_status(std::exception_ptr error) {
  if (!error) return 0;
  try {
    // Handlers are tried in order, so the specific types must stand before the general ones. A
    // closed output gets its own status and no message.
    std::rethrow_exception(error);
  } catch (const platform::OutputClosed&) {
    return kOutputClosedStatus;
  } catch (const GateTripped& gate) {
    spdlog::error("{}", gate.message());
    return 3;
  } catch (const Error& e) {
    write_stderr("Error: " + e.render_chain() + "\n");
  } catch (const std::exception& e) {
    write_stderr(std::string("Error: ") + e.what() + "\n");
  } catch (...) {
    write_stderr("Error: unknown failure\n");
  }
  return 1;
}

int async_main(const std::vector<std::string>& argv) {
  // Answered before `load_dotenv`, so this path neither searches for `.env` nor runs git.
  if (asks_only_version(argv)) {
    write_stdout(version_line() + "\n");
    return 0;
  }
  const std::vector<std::string> dotenv_warnings = load_dotenv();
  platform::log::init();
  for (const auto& warning : dotenv_warnings) spdlog::warn("{}", warning);

  auto parsed = parse_args(argv);
  if (const auto* answered = std::get_if<ParserExit>(&parsed)) {
    try {
      write_stdout(answered->out);
    } catch (...) {
      // A failed write replaces the parser's status, and its stderr text is not written.
      return exit_status(std::current_exception());
    }
    write_stderr(answered->err);
    return answered->status;
  }
  Args& args = std::get<Args>(parsed);
  // Read before the main body takes the arguments.
  const OutputSettings output = output_settings(args);

  std::exception_ptr outcome;
  try {
    run_cli(std::move(args));
  } catch (...) {
    outcome = std::current_exception();
  }
  return exit_status(finish_nothing_to_review(outcome, output.quiet_when_empty, output.json_out));
}

}  // namespace zentrivo::cli
