# The libraries of the Windows build, from the prefix scripts/build-windows-deps
# fills. They carry the target names the Linux build gets from Debian's packages,
# so the library definitions in CMakeLists.txt stay the same for both.
set(WIN_PREFIX ${ZENTRIVO_WIN_PREFIX})
foreach(lib sicuuc re2 curl httplib gtest)
  if(NOT EXISTS ${WIN_PREFIX}/lib/lib${lib}.a)
    message(FATAL_ERROR "lib${lib}.a missing in ${WIN_PREFIX}: run scripts/build-windows-deps")
  endif()
endforeach()

function(win_interface name)
  cmake_parse_arguments(W "" "" "LIBS;DEFS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${WIN_PREFIX}/include
    INTERFACE_LINK_LIBRARIES "${W_LIBS}"
    INTERFACE_COMPILE_DEFINITIONS "${W_DEFS}")
endfunction()

# Header-only libraries (the prefix links Debian's header folders).
win_interface(fmt::fmt DEFS FMT_HEADER_ONLY)
win_interface(spdlog::spdlog LIBS fmt::fmt DEFS SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
win_interface(nlohmann_json::nlohmann_json)
# Its file validators (which the program does not use) would otherwise make paths
# from narrow strings in every file that includes it (cmake/check-narrow-paths.cmake).
win_interface(CLI11::CLI11 DEFS CLI11_HAS_FILESYSTEM=0)
# TOML++ is compiled header-only into the one file that reads TOML.
set(TOMLPP_INCLUDE_DIRS ${WIN_PREFIX}/include)

# Built libraries.
set(L ${WIN_PREFIX}/lib)
# ICU's common library alone; its data is left out (zentrivo_icu_no_data).
win_interface(ICU::uc LIBS ${L}/libsicuuc.a DEFS U_STATIC_IMPLEMENTATION)
win_interface(PkgConfig::RE2 LIBS ${L}/libre2.a)
win_interface(PkgConfig::HTTPLIB LIBS ${L}/libhttplib.a ws2_32)
win_interface(CURL::libcurl
  LIBS ${L}/libcurl.a ws2_32 crypt32 bcrypt advapi32 secur32 iphlpapi
  DEFS CURL_STATICLIB)
set(ZENTRIVO_CRYPTO bcrypt)

find_package(GTest REQUIRED)
# Google Benchmark is cross-built only on request (scripts/build-windows-deps benchmark).
if(NOT EXISTS ${L}/libbenchmark.a)
  set(ZENTRIVO_BENCH OFF)
endif()
