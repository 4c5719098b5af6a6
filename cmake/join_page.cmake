# Joins the page sources under web/src into one HTML document: every line
# "/*@include NAME*/" of the template is replaced by the file NAME beside it.
# Line ends become CR LF. Run as: cmake -DSRC=web/src -DOUT=.../index.html -P join_page.cmake
file(READ ${SRC}/index.html page)
string(REGEX MATCHALL "/\\*@include [A-Za-z0-9_.-]+\\*/" markers "${page}")
foreach(marker ${markers})
  string(REGEX REPLACE "/\\*@include ([A-Za-z0-9_.-]+)\\*/" "\\1" name "${marker}")
  file(READ ${SRC}/${name} content)
  # Inline code must not end its own element early.
  string(TOLOWER "${content}" lower)
  string(FIND "${lower}" "</script" at_script)
  string(FIND "${lower}" "</style" at_style)
  if(NOT at_script EQUAL -1 OR NOT at_style EQUAL -1)
    message(FATAL_ERROR "${name} contains a closing </script> or </style> tag")
  endif()
  string(REPLACE "${marker}" "${content}" page "${page}")
endforeach()
string(REPLACE "\r\n" "\n" page "${page}")
string(REPLACE "\n" "\r\n" page "${page}")
get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
file(WRITE ${OUT}.tmp "${page}")
file(RENAME ${OUT}.tmp ${OUT})
