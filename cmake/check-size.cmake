# ctest helper: fails when FILE is larger than LIMIT bytes.
#   cmake -DFILE=path -DLIMIT=bytes -P check-size.cmake
file(SIZE ${FILE} size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${FILE} is ${size} bytes, over its ${LIMIT}-byte limit")
endif()
message(STATUS "${FILE}: ${size} bytes (limit ${LIMIT})")
