# kx7_warnings: an interface target every kx7 target links to.
add_library(kx7_warnings INTERFACE)
target_compile_options(kx7_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(KX7_WERROR)
  target_compile_options(kx7_warnings INTERFACE -Werror)
endif()
