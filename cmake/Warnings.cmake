# plovex_warnings(target): the project's warning set on one of our own targets.
function(plovex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
                                           -Wimplicit-fallthrough)
  if(PLOVEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
