# Turns a file into a C++ source that defines its bytes as an array, followed by one zero byte.
# A byte array instead of one string literal: some compilers refuse literals over 16 KB.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<symbol> -DHEADER=<include> -P embed_file.cmake
# defines `const unsigned char <NAME>[]` and `const std::size_t <NAME>_SIZE` in namespace talvex,
# as declared by the header.
foreach(var INPUT OUTPUT NAME HEADER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_file.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# Sixteen bytes a line: "0xNN," each.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)  # CMake's expressions have no {n} repeat
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
get_filename_component(input_name "${INPUT}" NAME)

set(text "// Made from ${input_name} by cmake/embed_file.cmake at build time; not to be edited.\n")
string(APPEND text "#include \"${HEADER}\"\n\nnamespace talvex {\n\n")
string(APPEND text "const unsigned char ${NAME}[] = {\n    ${bytes}0x00};\n")
string(APPEND text "const std::size_t ${NAME}_SIZE = ${size};\n\n}  // namespace talvex\n")

# Rewritten only when it changes, so that an unchanged page compiles nothing again.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
