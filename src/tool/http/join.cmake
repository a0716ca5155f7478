# cmake -DOUT=FILE -DFILES="a;b" -P join.cmake: the files one after another in the order given,
# each ending in a line break, as FILE (rewritten only when that changes it).
set(joined "")
foreach(file IN LISTS FILES)
  file(READ ${file} text)
  string(APPEND joined "${text}")
  if(NOT joined MATCHES "\n$")
    string(APPEND joined "\n")
  endif()
endforeach()
file(WRITE ${OUT}.new "${joined}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
file(REMOVE ${OUT}.new)
