# Included from src/CMakeLists.txt: custom commands must live in the folder of
# the target whose sources they make.
# The page scripts, the local page and the icons, embedded into kivcore so the
# program carries them inside itself.
include(${PROJECT_SOURCE_DIR}/cmake/embed.cmake)

foreach(script bridge opener dialog splash start)
  kiv_embed(${script}_js ${CMAKE_CURRENT_SOURCE_DIR}/shell/web/${script}.js)
endforeach()

# The local page names the web host, so it is written at configure time and
# compressed at build time.
find_program(KIV_BROTLI_EXE brotli REQUIRED)
set(KIV_INDEX_HTML ${PROJECT_BINARY_DIR}/src/generated/index.html)
file(CONFIGURE OUTPUT ${KIV_INDEX_HTML}
  CONTENT "<!doctype html><title>KIV</title><p>KIV opens https://@KIV_WEB_HOST@</p>\n"
  @ONLY NEWLINE_STYLE CRLF)
add_custom_command(
  OUTPUT ${KIV_INDEX_HTML}.br
  COMMAND ${KIV_BROTLI_EXE} -f -q 11 -o ${KIV_INDEX_HTML}.br ${KIV_INDEX_HTML}
  DEPENDS ${KIV_INDEX_HTML}
  VERBATIM)
kiv_embed(index_html_br ${KIV_INDEX_HTML}.br)

kiv_embed(icon_32_png ${PROJECT_SOURCE_DIR}/icons-pdf/32x32.png)
kiv_embed(icon_128_png ${PROJECT_SOURCE_DIR}/icons-pdf/128x128.png)
kiv_embed(icon_256_png ${PROJECT_SOURCE_DIR}/icons-pdf/128x128@2x.png)

# The page scripts' syntax, checked by the JavaScript engine on the machine, and
# their behaviour in a fake page.
if(KIV_BUILD_TESTS)
  find_program(KIV_NODE_EXE node)
  if(KIV_NODE_EXE)
    enable_testing()
    foreach(script bridge opener dialog splash start)
      add_test(NAME page_script_syntax.${script}
               COMMAND ${KIV_NODE_EXE} --check ${CMAKE_CURRENT_SOURCE_DIR}/shell/web/${script}.js)
    endforeach()
    foreach(script bridge splash start)
      add_test(NAME page_script_behaviour.${script}
               COMMAND ${KIV_NODE_EXE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/web/${script}_test.js)
    endforeach()
  endif()
endif()
