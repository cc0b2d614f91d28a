# Builds the page of --html from page.html, page.css and page.js: the style
# and the script put inline, their SHA-256 hashes into the page's content
# security policy (so that nothing else can run or style it), and the page
# cut in two where the tree's data goes. Writes OUT, a C++ source that
# defines what report/page_template.h declares.
#
#   cmake -DSRC=report -DOUT=page_template.cc -P embed_page.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${SRC}/page.html" html)
file(READ "${SRC}/page.css" css)
file(READ "${SRC}/page.js" js)

# The HTML parser would end the element early at its closing tag, and in a
# script "<!--" changes how the rest is read.
string(TOLOWER "${css}" lower)
string(FIND "${lower}" "</style" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "page.css must not hold \"</style\"")
endif()
string(TOLOWER "${js}" lower)
foreach(bad "</script" "<!--" "<script")
  string(FIND "${lower}" "${bad}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "page.js must not hold \"${bad}\"")
  endif()
endforeach()

# Replaces the one occurrence of `what` in html with `with`.
function(replace_once what with)
  string(FIND "${html}" "${what}" first)
  string(FIND "${html}" "${what}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "page.html must hold \"${what}\" exactly once")
  endif()
  string(REPLACE "${what}" "${with}" html "${html}")
  set(html "${html}" PARENT_SCOPE)
endfunction()

# The base64 form of a hexadecimal text, as a content security policy
# writes a hash.
function(hex_to_base64 hex out)
  set(digits "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" n)
  set(text "")
  set(i 0)
  while(i LESS n)
    string(SUBSTRING "${hex}" ${i} 6 chunk)
    string(LENGTH "${chunk}" bytes)
    math(EXPR bytes "${bytes} / 2")
    while(NOT chunk MATCHES "^......$")
      string(APPEND chunk "0")
    endwhile()
    math(EXPR v "0x${chunk}")
    foreach(k RANGE 3)
      if(k GREATER bytes)
        string(APPEND text "=")
      else()
        math(EXPR d "(${v} >> (18 - 6 * ${k})) & 63")
        string(SUBSTRING "${digits}" ${d} 1 c)
        string(APPEND text "${c}")
      endif()
    endforeach()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(SHA256 css_hash "${css}")
string(SHA256 js_hash "${js}")
hex_to_base64(${css_hash} css_hash)
hex_to_base64(${js_hash} js_hash)
replace_once("@STYLE_HASH@" "${css_hash}")
replace_once("@SCRIPT_HASH@" "${js_hash}")
replace_once("<link rel=\"stylesheet\" href=\"page.css\">" "<style>${css}</style>")
replace_once("<script src=\"page.js\"></script>" "<script>${js}</script>")

set(marker "<!--DATA-->")
string(FIND "${html}" "${marker}" at)
string(FIND "${html}" "${marker}" last REVERSE)
if(at EQUAL -1 OR NOT at EQUAL last)
  message(FATAL_ERROR "page.html must hold ${marker} exactly once")
endif()
string(SUBSTRING "${html}" 0 ${at} head)
string(LENGTH "${marker}" skip)
math(EXPR at "${at} + ${skip}")
string(SUBSTRING "${html}" ${at} -1 tail)

# As byte arrays: no text in the files needs escaping for C++.
function(as_bytes text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('[^']*',){24})" "\\1\n" bytes "${bytes}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()
as_bytes("${head}" head_bytes)
as_bytes("${tail}" tail_bytes)
file(WRITE "${OUT}.tmp" "// Made from report/page.html, page.css and page.js by report/embed_page.cmake.
#include \"report/page_template.h\"

namespace tarvex::report {
namespace {
constexpr char kHead[] = {
${head_bytes}};
constexpr char kTail[] = {
${tail_bytes}};
}  // namespace
const std::string_view kPageHead(kHead, sizeof kHead);
const std::string_view kPageTail(kTail, sizeof kTail);
}  // namespace tarvex::report
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
