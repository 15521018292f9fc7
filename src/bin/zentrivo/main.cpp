// Program entry: hands the arguments to the top-level task and returns its status.
#include <string>
#include <vector>

#include "bin/zentrivo/entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zentrivo::cli::async_main(args);
}
