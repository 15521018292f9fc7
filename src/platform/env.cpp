#include "platform/env.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string_view>
#include <unordered_set>

#ifdef _WIN32
#include <windows.h>

#include "platform/utf16.hpp"
#else
extern char** environ;
#endif

namespace zentrivo::platform {

#ifdef _WIN32

std::optional<std::string> get_env(const std::string& name) {
  std::wstring wname = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(0);
    DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);
  }
}

void set_env(const std::string& name, const std::string& value) {
  std::wstring wname = widen(name), wvalue = widen(value);
  // The C runtime keeps a copy of its own (getenv in libraries). It cannot hold an
  // empty value: setting one removes the variable, from the process's block too, so
  // the process's block is written after it and keeps the empty value.
  ::_wputenv_s(wname.c_str(), wvalue.c_str());
  ::SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
}

void unset_env(const std::string& name) {
  std::wstring wname = widen(name);
  ::SetEnvironmentVariableW(wname.c_str(), nullptr);
  ::_wputenv_s(wname.c_str(), L"");
}

namespace {

// A name as the environment compares names: without regard to letter case.
std::wstring name_key(std::wstring_view name) {
  std::wstring key(name);
  if (!key.empty()) ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

}  // namespace

void add_missing_env(const std::vector<std::pair<std::string, std::string>>& vars) {
  // The whole block is written once: the system searches and copies the block for
  // every variable set on its own (wine does so for a new block too). The C
  // runtime's copy, filled one variable at a time, would cost as much again, and
  // nothing here reads it.
  struct Entry {
    std::wstring key;   // the name as compared
    std::wstring text;  // "NAME=value"
  };
  std::vector<Entry> entries;
  std::unordered_set<std::wstring> present;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += wcslen(e) + 1) {
      const std::wstring_view kv(e);
      // Per-drive current directories ("=C:=C:\\...") start with '='.
      std::wstring key = name_key(kv.substr(0, kv.find(L'=', 1)));
      present.insert(key);
      entries.push_back({std::move(key), std::wstring(kv)});
    }
    ::FreeEnvironmentStringsW(env);
  }
  std::vector<const std::pair<std::string, std::string>*> added;
  for (const auto& var : vars) {
    const std::string& name = var.first;
    if (name.empty() || name.find('=') != std::string::npos) continue;
    const std::wstring wname = widen(name);
    std::wstring key = name_key(wname);
    if (!present.insert(key).second) continue;
    entries.push_back({std::move(key), wname + L"=" + widen(var.second)});
    added.push_back(&var);
  }
  if (added.empty()) return;
  // The block is kept sorted by name, letter case aside, as the system keeps it.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::wstring block;
  for (const Entry& e : entries) {
    block += e.text;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  if (::SetEnvironmentStringsW(block.data())) return;
  // A system that takes no whole block still gets every variable, the slow way.
  for (const auto* var : added) set_env(var->first, var->second);
}

#else

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void set_env(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) {
  ::unsetenv(name.c_str());
}

void add_missing_env(const std::vector<std::pair<std::string, std::string>>& vars) {
  std::unordered_set<std::string_view> present;
  size_t count = 0;
  for (char** e = environ; e && *e; ++e, ++count) {
    const std::string_view kv(*e);
    present.insert(kv.substr(0, kv.find('=')));
  }
  std::vector<const std::pair<std::string, std::string>*> added;
  size_t bytes = 0;
  for (const auto& var : vars) {
    const std::string& name = var.first;
    if (name.empty() || name.find('=') != std::string::npos) continue;
    if (!present.insert(name).second) continue;
    added.push_back(&var);
    bytes += name.size() + var.second.size() + 2;
  }
  if (added.empty()) return;
  // One new array with the new "NAME=value" texts after the old entries, in place of
  // setenv for each, which searches the whole array every time. The environment
  // points into both for the rest of the process, so they are never freed; they
  // stay reachable from here, and a later setenv copies the array rather than
  // growing it.
  struct Held {
    std::unique_ptr<char[]> texts;
    std::unique_ptr<char*[]> array;
  };
  static auto* held = new std::vector<Held>();
  Held h{std::make_unique<char[]>(bytes), std::make_unique<char*[]>(count + added.size() + 1)};
  std::copy(environ, environ + count, h.array.get());
  char* at = h.texts.get();
  size_t slot = count;
  for (const auto* var : added) {
    h.array[slot++] = at;
    std::memcpy(at, var->first.data(), var->first.size());
    at += var->first.size();
    *at++ = '=';
    std::memcpy(at, var->second.data(), var->second.size());
    at += var->second.size();
    *at++ = '\0';
  }
  h.array[slot] = nullptr;
  environ = h.array.get();
  held->push_back(std::move(h));
}

#endif

}  // namespace zentrivo::platform
