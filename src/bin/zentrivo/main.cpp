// Program entry: hands the arguments to the top-level task and returns its status.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bin/zentrivo/entry.hpp"
#include "core/text.hpp"
#include "platform/console.hpp"

// Windows hands the arguments over as UTF-16 (-municode); the program sees UTF-8.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  try {
    zentrivo::platform::report_closed_output();
#ifdef _WIN32
    zentrivo::platform::init_console();
    std::vector<std::string> args = zentrivo::platform::utf8_args(argc, argv);
#else
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
    return zentrivo::cli::async_main(args);
  } catch (const std::exception& e) {
    // Only start-up itself can get here (out of memory, say); the task maps
    // every failure of an operation to a status on its own.
    std::fprintf(stderr, "Error: %s\n", zentrivo::text::escape_controls(e.what()).c_str());
    return 1;
  }
}
