# Embeds files into kivcore as byte arrays. kiv_embed(<symbol> <file>) makes
# kiv::embedded::<symbol> (const unsigned char[]) and <symbol>_size; the
# declarations live in src/shell/embedded.h.
set(KIV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(kiv_embed symbol file)
  set(out ${PROJECT_BINARY_DIR}/src/generated/embed_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -P ${KIV_EMBED_SCRIPT}
    DEPENDS ${file} ${KIV_EMBED_SCRIPT}
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(kivcore PRIVATE ${out})
endfunction()
