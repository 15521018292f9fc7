// ICU's common library finds its data through this one symbol. The program asks
// ICU only for character classes and root-locale case mapping, whose tables are
// compiled into the common library itself, so an empty table of contents stands in
// for the 30 MB data library. A call that needed data would get an error code, so
// the text tests exercise every ICU call the program makes.
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstdint>

namespace zentrivo::text {

// ICU's header for common data whose table of contents holds pointers ("ToCP").
struct CommonDataHeader {
  uint16_t header_size;
  uint8_t magic1, magic2;
  UDataInfo info;
  char padding[8];
  uint32_t count, reserved;
  const void* toc[2];
};

}  // namespace zentrivo::text

extern "C" const zentrivo::text::CommonDataHeader U_ICUDATA_ENTRY_POINT = {
    .header_size = 32,
    .magic1 = 0xda,
    .magic2 = 0x27,
    .info = {.size = sizeof(UDataInfo),
             .reservedWord = 0,
             .isBigEndian = U_IS_BIG_ENDIAN,
             .charsetFamily = U_CHARSET_FAMILY,
             .sizeofUChar = sizeof(UChar),
             .reservedByte = 0,
             .dataFormat = {'T', 'o', 'C', 'P'},
             .formatVersion = {1, 0, 0, 0},
             .dataVersion = {0, 0, 0, 0}},
    .padding = {},
    .count = 0,
    .reserved = 0,
    .toc = {nullptr, nullptr},
};
