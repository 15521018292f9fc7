#pragma once
#include "platform/console.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/temp_dir.hpp"
#include "platform/utf16.hpp"
namespace zentrivo {
namespace files = platform;
}
