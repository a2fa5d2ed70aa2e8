# Applies KX7_SANITIZE to everything built in this tree.
if(KX7_SANITIZE)
  list(JOIN KX7_SANITIZE "," _kx7_san)
  add_compile_options(-fsanitize=${_kx7_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_kx7_san})
endif()
